/*
 * Asks the plugin once, in the constructor, for the archive's unpacked size and keeps the answer,
 * so size() never goes back to the file.
 */
#include "src/kits/sevenzip/bit_archive_reader.h"

namespace sevenzip {

BitArchiveReader::BitArchiveReader(const Bit7zLibrary& library,
                                   const std::filesystem::path& in_archive,
                                   BitInOutFormat format) {
  internal::PluginCall call(library);
  std::string archive = internal::Utf8Path(in_archive);
  call.Check(library.api().unpacked_size(call.context(), format.id(), archive.c_str(), &size_));
}

}  // namespace sevenzip
