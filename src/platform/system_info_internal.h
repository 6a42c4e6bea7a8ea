#pragma once
// Shared by the system_info_*_posix.cc files: <prefix>/system.json and small /sys readers.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::system_info_internal {

// <prefix>/system.json, read on every call (tests switch prefixes); an empty object when the
// file is missing or malformed.
nlohmann::json LoadSystemJson();

// The first line of a small /sys or /proc file with trailing blanks removed; nullopt when it
// cannot be read.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& path);

std::string TrimBlanks(std::string s);

}  // namespace platform::system_info_internal
