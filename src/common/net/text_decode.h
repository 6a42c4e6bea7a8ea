#pragma once
// Body decoding of the fallback family: UTF-8 when the charset says so, else the system ANSI
// code page (936, the product's Chinese Windows locale).
#include <string>
#include <string_view>

namespace net {

inline constexpr const char* kAnsiCodePage = "CP936";

// Bytes in the ANSI code page to wide text; an invalid byte becomes U+FFFD.
std::wstring AnsiToWide(std::string_view bytes);

// The decoding rule: charset starting with "utf-8" (any case) decodes as UTF-8, anything else as
// ANSI; an empty UTF-8 result is retried as ANSI.
std::wstring DecodeBody(std::string_view bytes, std::string_view charset);

}  // namespace net
