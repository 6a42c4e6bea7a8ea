// The command line: arguments are the input's zero-separated texts.
#include "fuzz/fuzz_target.h"
#include "src/kits/cmdline/cmdline.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

FUZZ_TARGET(cmdline) {
  const std::vector<std::string> args = fuzz::SplitAtZero(data, size);
  // The installer's own options, as the record registers them.
  nimbrel::GlobalConfig config(args);
  (void)config.parser().errors();
  // A bare parser with one option of each type.
  cmdline::Parser parser;
  parser.Add("i", cmdline::Type::kInt);
  parser.Add("u", cmdline::Type::kUint64);
  parser.Add("s", cmdline::Type::kString);
  parser.Parse(args);
  (void)parser.GetInt("i");
  (void)parser.GetUint64("u");
  (void)parser.GetString("s");
  return 0;
}
