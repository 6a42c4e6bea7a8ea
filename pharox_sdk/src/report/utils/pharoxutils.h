#pragma once
// Small helpers of the reporting client: text normalisation, identifiers and the running
// executable's name.
#include <string>
#include <string_view>

namespace pharox {

inline constexpr char kInvalidUtf8Text[] = "Invalid UTF-8 String";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Reads `text` in the system ANSI code page into UTF-8; false when a byte sequence cannot be read
// there. Linux has no system code page: it reads the product's, 936. Windows asks the system.
bool AnsiToUtf8(std::string_view text, std::string* out);

// Valid UTF-8 is kept; anything else is read in the system ANSI code page and converted;
// text that still cannot be read becomes "Invalid UTF-8 String".
std::string NormalizeUtf8(std::string_view text);

// A new random GUID as 36 upper-case characters ("XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"); empty
// when no random bytes could be had.
std::string NewGuidText();

// File name of the running executable (no folder), computed once.
const std::string& ExecutableFileName();

}  // namespace pharox
