// Which targets the shell may open, the same in both builds.
#include "src/platform/shell_internal.h"
#include "src/platform/text.h"

namespace platform::internal {

bool IsWebUrl(std::wstring_view target) {
  return StartsWithIgnoreCase(target, L"http://") || StartsWithIgnoreCase(target, L"https://");
}

// "scheme:" with a scheme of two or more characters (one letter before ':' is a drive).
bool HasUrlScheme(std::wstring_view target) {
  size_t colon = target.find(L':');
  if (colon == std::wstring_view::npos || colon < 2)
    return false;
  for (size_t i = 0; i < colon; ++i) {
    wchar_t c = target[i];
    bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
              (i > 0 && ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'));
    if (!ok)
      return false;
  }
  return true;
}

}  // namespace platform::internal
