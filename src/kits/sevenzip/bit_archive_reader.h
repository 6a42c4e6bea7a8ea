#pragma once
// Reads what an archive's headers say about it through the 7za plugin, without unpacking.
#include <cstdint>
#include <filesystem>

#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_format.h"

namespace sevenzip {

class BitArchiveReader {
 public:
  // Reads the archive's headers; throws BitException when it cannot be read.
  BitArchiveReader(const Bit7zLibrary& library,
                   const std::filesystem::path& in_archive,
                   BitInOutFormat format);

  // Sum of the sizes the archive's files declare once unpacked.
  uint64_t size() const { return size_; }

 private:
  uint64_t size_ = 0;
};

}  // namespace sevenzip
