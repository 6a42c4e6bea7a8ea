#pragma once
// ShellExecute with the verb "open": an executable file is started; http(s) URLs and documents go
// to the desktop opener (xdg-open, or $NIMBREL_OPENER in tests). Anything else is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ShellOpenResult {
  bool ok = false;
  uint32_t error = 0;                 // Win32-like code when !ok
  std::optional<uint32_t> exit_code;  // when waited
};

// target: Windows path of a file or an http(s) URL; parameters: Windows command-line tail.
ShellOpenResult ShellOpen(std::wstring_view target, std::wstring_view parameters, bool wait);

}  // namespace platform
