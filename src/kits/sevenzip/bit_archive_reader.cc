#include "src/kits/sevenzip/bit_archive_reader.h"

namespace sevenzip {

BitArchiveReader::BitArchiveReader(const Bit7zLibrary& library,
                                   const std::filesystem::path& in_archive,
                                   BitInOutFormat format) {
  internal::PluginCall call(library);
  call.Check(library.api().unpacked_size(call.context(), format.id(), in_archive.c_str(), &size_));
}

}  // namespace sevenzip
