// The ANSI code page is the system's (CP_ACP), read by Windows' own tables.
#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

#include "pharox_sdk/src/report/utils/pharoxutils.h"
#include "src/platform/text.h"

namespace pharox {

bool AnsiToUtf8(std::string_view text, std::string* out) {
  if (text.size() > INT_MAX)
    return false;
  if (text.empty()) {
    out->clear();
    return true;
  }
  const int in = static_cast<int>(text.size());
  // Strict, as the posix form: a byte the code page cannot read fails the whole text.
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0)
    return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), n);
  if (n <= 0)
    return false;
  wide.resize(static_cast<size_t>(n));
  *out = platform::WideToUtf8(wide);
  return true;
}

}  // namespace pharox
