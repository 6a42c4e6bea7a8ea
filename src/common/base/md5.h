#pragma once
// MD5 (RFC 1321) as 32 upper-case hexadecimal characters.
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

std::string Md5Hex(std::string_view data);
// Reads in 64 KiB blocks; "null" when the file cannot be opened.
std::string FileMd5Hex(const std::filesystem::path& file);
// Compares two digests ignoring letter case.
bool Md5Equals(std::string_view a, std::string_view b);

}  // namespace base
