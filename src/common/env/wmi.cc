/*
 * Narrows the platform's WMI variant to one expected type, so that a value of another type counts
 * as no value, and turns a failed command run into empty text.
 */
#include "src/common/env/wmi.h"

#include <variant>

#include "src/platform/system_info.h"

namespace env {

std::optional<std::wstring> WmiQueryString(std::wstring_view query, std::wstring_view property) {
  platform::WmiValue v = platform::WmiQueryFirstValue(query, property);
  if (auto* s = std::get_if<std::wstring>(&v))
    return *s;
  return std::nullopt;
}

std::optional<bool> WmiQueryBool(std::wstring_view query, std::wstring_view property) {
  platform::WmiValue v = platform::WmiQueryFirstValue(query, property);
  if (auto* b = std::get_if<bool>(&v))
    return *b;
  return std::nullopt;
}

std::string RunCommandCapture(std::wstring_view command_line) {
  // A failed run and a command that printed nothing look the same to the caller.
  return platform::RunCommandCapture(command_line).value_or("");
}

}  // namespace env
