#pragma once
// UTF-8 inside the program, wide text at the Windows boundary (paths, registry, UI).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Invalid sequences become U+FFFD; never throws.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// UTF-16LE byte form used for REG_SZ storage (no terminator added).
std::vector<uint8_t> WideToUtf16Le(std::wstring_view wide);
std::wstring Utf16LeToWide(const uint8_t* data, size_t size);

// Windows-style case folding for names (registry keys, process names, drive letters).
std::wstring FoldCase(std::wstring_view s);
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

}  // namespace platform
