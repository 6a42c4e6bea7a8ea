#pragma once
// Which 7z folder (solid block) holds the data of each entry, read from the archive's own
// headers. libarchive does not tell, and independent folders can be decoded side by side.
#include <cstdint>
#include <string>
#include <vector>

namespace sevenzip::plugin {

// How one folder is coded, for the folders the plugin decodes itself (LZMA or LZMA2, optionally
// followed by the x86 branch filter); other folders are left to libarchive.
struct FolderCoding {
  enum class Method { kOther, kLzma, kLzma2 };
  Method method = Method::kOther;
  bool x86_filter = false;   // BCJ after the LZMA decoder
  std::string props;         // the LZMA coder's properties
  uint64_t pack_offset = 0;  // in the archive file
  uint64_t pack_size = 0;
  uint64_t unpack_size = 0;
  bool has_crc = false;
  uint32_t crc = 0;
  // Per stream (one per entry with data, in the entries' order): size and CRC, when stored.
  std::vector<uint64_t> sizes;
  std::vector<bool> has_crcs;
  std::vector<uint32_t> crcs;
};

struct FolderMap {
  static constexpr int kNoFolder = -1;
  // Per entry, in the archive's order: the folder holding its data, or kNoFolder (folders,
  // empty files).
  std::vector<int> entry_folder;
  // Per folder: its unpacked size.
  std::vector<uint64_t> folder_size;
  // Per folder: its coding and streams.
  std::vector<FolderCoding> folders;
};

// Reads the map from a 7z file. False (and no map) for anything it does not understand, such
// as encrypted headers: the caller then reads the archive in order.
bool ReadFolderMap(const std::string& archive_path, FolderMap* map);

// The same from the bytes of a whole archive (for tests and fuzzing).
bool ParseFolderMap(const std::string& archive, FolderMap* map);

}  // namespace sevenzip::plugin
