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
bool StartsWithIgnoreCase(std::wstring_view s, std::wstring_view prefix);
bool StartsWithIgnoreCaseAscii(std::string_view s, std::string_view prefix);

// ASCII helpers for protocol, file and machine texts: bytes outside ASCII pass unchanged, and
// nothing depends on the process locale.
inline constexpr std::string_view kAsciiWhitespace = " \t\r\n\v\f";
// `s` without the leading and trailing characters that occur in `chars`.
std::string_view TrimString(std::string_view s, std::string_view chars = kAsciiWhitespace);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);

// Two hexadecimal digits per byte.
enum class HexCase { kUpper, kLower };
std::string HexEncode(const void* data, size_t size, HexCase hex_case = HexCase::kUpper);

}  // namespace platform
