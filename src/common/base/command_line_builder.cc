/*
 * Writes an option map out as quoted name and value pairs, in the map's sorted order, and widens
 * the finished UTF-8 text in one step.
 */
#include "src/common/base/command_line_builder.h"

#include "src/platform/text.h"

namespace base {

std::string BuildCommandLineUtf8(const CommandLineMap& options) {
  std::string out;
  for (const auto& [key, value] : options) {
    out += "--" + key + " ";
    if (value.empty()) {
      out += "\"\" ";
      continue;
    }
    std::string escaped;
    for (char c : value) {
      // Backslashes are doubled as well, so that one in the value cannot be taken for the start of
      // an escaped quote.
      if (c == '\\') {
        escaped += "\\\\";
      } else if (c == '"') {
        escaped += "\\\"";
      } else {
        escaped.push_back(c);
      }
    }
    out += "\"" + escaped + "\" ";
  }
  return out;
}

std::wstring BuildCommandLine(const CommandLineMap& options) {
  return platform::Utf8ToWide(BuildCommandLineUtf8(options));
}

}  // namespace base
