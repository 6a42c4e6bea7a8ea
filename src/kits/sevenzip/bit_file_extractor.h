#pragma once
// Extracts archive files into folders through the 7za plugin.
#include <filesystem>

#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_format.h"

namespace sevenzip {

class BitFileExtractor {
 public:
  BitFileExtractor(const Bit7zLibrary& library, BitInOutFormat format);

  // Extracts every entry of in_archive into out_dir, creating it when missing; existing files of
  // the same names are replaced. Never writes outside out_dir: an archive with absolute names,
  // ".." or links leading out of the folder fails before anything is written. Throws
  // BitException on any failure.
  void extract(const std::filesystem::path& in_archive, const std::filesystem::path& out_dir) const;

 private:
  const Bit7zLibrary& library_;
  BitInOutFormat format_;
};

}  // namespace sevenzip
