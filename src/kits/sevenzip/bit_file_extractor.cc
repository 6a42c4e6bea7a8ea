/*
 * Passes an archive and a target folder to the plugin's extract call as UTF-8 paths and has
 * PluginCall check the result; nothing is kept from one extraction to the next.
 */
#include "src/kits/sevenzip/bit_file_extractor.h"

namespace sevenzip {

BitFileExtractor::BitFileExtractor(const Bit7zLibrary& library, BitInOutFormat format)
    : library_(library), format_(format) {}

void BitFileExtractor::extract(const std::filesystem::path& in_archive,
                               const std::filesystem::path& out_dir) const {
  internal::PluginCall call(library_);
  std::string archive = internal::Utf8Path(in_archive);
  std::string out = internal::Utf8Path(out_dir);
  call.Check(library_.api().extract(call.context(), format_.id(), archive.c_str(), out.c_str()));
}

}  // namespace sevenzip
