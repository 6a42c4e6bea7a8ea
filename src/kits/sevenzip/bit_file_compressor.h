#pragma once
// Creates archives through the 7za plugin.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_format.h"

namespace sevenzip {

class BitFileCompressor {
 public:
  BitFileCompressor(const Bit7zLibrary& library, BitInOutFormat format);

  // 0 (store) to 9 (ultra); the plugin's default when never set.
  void setCompressionLevel(int level) { level_ = level; }

  // Writes out_archive (replacing any file there) with the given paths: a file is stored under
  // its own file name, a folder under its name together with everything below it. Symbolic
  // links are stored as links. Throws BitException when a path is missing or anything fails;
  // no partial archive is left behind.
  void compress(const std::vector<std::filesystem::path>& in_paths,
                const std::filesystem::path& out_archive) const;

  // Writes out_archive with each path stored under the name it maps to (folders with everything
  // below them), read from where it lies: nothing is copied first.
  void compressFiles(const std::map<std::filesystem::path, std::string>& in_paths,
                     const std::filesystem::path& out_archive) const;

  // Writes out_archive with the contents of in_dir (names relative to it, empty folders kept).
  void compressDirectory(const std::filesystem::path& in_dir,
                         const std::filesystem::path& out_archive) const;

 private:
  struct Item {
    std::filesystem::path source;
    std::string name;
  };

  // Adds `source` under `name`, and everything below it when it is a folder (out_archive
  // itself is left out).
  static void AddTree(const std::filesystem::path& source,
                      const std::string& name,
                      const std::filesystem::path& out_archive,
                      std::vector<Item>* items);
  void Write(const std::vector<Item>& items, const std::filesystem::path& out_archive) const;

  const Bit7zLibrary& library_;
  BitInOutFormat format_;
  int level_ = -1;
};

// The name bit7z users know for a compressor of files.
using BitCompressor = BitFileCompressor;

}  // namespace sevenzip
