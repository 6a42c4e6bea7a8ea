#pragma once
// Internal: the parsing shared by both builds' path functions.
#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// Splits "X:\a\b" (also "\\?\X:..." and "/" separators) into the upper-case drive letter and
// the segments, with "." and ".." resolved; false for relative paths.
bool ParseAbsolute(std::wstring_view path, wchar_t* letter, std::vector<std::wstring>* segments);

}  // namespace platform::internal
