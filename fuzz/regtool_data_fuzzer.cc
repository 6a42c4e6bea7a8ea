// nimbrel-reg's reading of value data (/t TYPE /d DATA), written and queried back in a scratch
// prefix. The first byte picks the type.
#include <sstream>

#include "fuzz/fuzz_target.h"
#include "src/platform/prefix.h"
#include "tools/regtool/reg_tool.h"

FUZZ_TARGET(regtool_data) {
  static platform::ScopedPrefixForTesting prefix;  // removed at exit
  if (size == 0)
    return 0;
  static const char* const kTypes[] = {"REG_SZ",    "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD",
                                       "REG_QWORD", "REG_BINARY",    "REG_NONE",     "REG_BOGUS"};
  const std::string type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  const std::vector<std::string> parts = fuzz::SplitAtZero(data + 1, size - 1);
  std::ostringstream out, err;
  std::istringstream in("y\n");
  std::vector<std::string> add = {
      "add", "HKCU\\Software\\Fuzz", "/v", "v", "/t", type, "/d", parts[0], "/f"};
  if (parts.size() > 1)
    add.insert(add.end(), {"/s", parts[1]});
  regtool::RunRegTool(add, out, err, in);
  regtool::RunRegTool({"query", "HKCU\\Software\\Fuzz", "/v", "v"}, out, err, in);
  return 0;
}
