#pragma once
// Which 7z folder (solid block) holds the data of each entry, read from the archive's own
// headers. libarchive does not tell, and independent folders can be decoded side by side.
#include <cstdint>
#include <string>
#include <vector>

namespace sevenzip::plugin {

struct FolderMap {
  static constexpr int kNoFolder = -1;
  // Per entry, in the archive's order: the folder holding its data, or kNoFolder (folders,
  // empty files).
  std::vector<int> entry_folder;
  // Per folder: its unpacked size.
  std::vector<uint64_t> folder_size;
};

// Reads the map from a 7z file. False (and no map) for anything it does not understand, such
// as encrypted headers: the caller then reads the archive in order.
bool ReadFolderMap(const std::string& archive_path, FolderMap* map);

// The same from the bytes of a whole archive (for tests and fuzzing).
bool ParseFolderMap(const std::string& archive, FolderMap* map);

}  // namespace sevenzip::plugin
