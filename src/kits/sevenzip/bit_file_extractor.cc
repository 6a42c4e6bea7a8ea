#include "src/kits/sevenzip/bit_file_extractor.h"

namespace sevenzip {

BitFileExtractor::BitFileExtractor(const Bit7zLibrary& library, BitInOutFormat format)
    : library_(library), format_(format) {}

void BitFileExtractor::extract(const std::filesystem::path& in_archive,
                               const std::filesystem::path& out_dir) const {
  internal::PluginCall call(library_);
  call.Check(
      library_.api().extract(call.context(), format_.id(), in_archive.c_str(), out_dir.c_str()));
}

}  // namespace sevenzip
