#pragma once
// Internal: the drive description of the prefix (<prefix>/drives.json), cached per prefix and
// file modification time.
#include <filesystem>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

namespace platform::internal {

struct DriveTable {
  std::map<wchar_t, std::filesystem::path> roots;  // letter (upper case) -> host folder
  std::map<wchar_t, nlohmann::json> properties;    // letter -> its object in drives.json
};

std::shared_ptr<const DriveTable> LoadDriveTable();

}  // namespace platform::internal
