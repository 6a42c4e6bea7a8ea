#pragma once
// Shared by the system_info_*_posix.cc files: <prefix>/system.json and small /sys readers.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::system_info_internal {

// <prefix>/system.json, read on every call (tests switch prefixes); an empty object when the
// file is missing or malformed.
nlohmann::json LoadSystemJson();

// The first line of a small /sys or /proc file with trailing blanks removed; nullopt when it
// cannot be read.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& path);

// A DRM driver date ("20201103") as Windows writes driver dates ("11-3-2020"); empty when it is
// not eight digits.
std::string WindowsDriverDate(std::string_view drm_date);

}  // namespace platform::system_info_internal
