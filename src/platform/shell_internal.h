#pragma once
// Internal: the target checks shared by both builds' ShellOpen.
#include <string_view>

namespace platform::internal {

// http:// or https:// (any case).
bool IsWebUrl(std::wstring_view target);
// "scheme:" with a scheme of two or more characters (one letter before ':' is a drive).
bool HasUrlScheme(std::wstring_view target);

}  // namespace platform::internal
