#include <cerrno>

#include "src/kits/sevenzip/plugin/create.h"

namespace sevenzip::plugin {

// Packing is not part of the Windows plugin yet: the installer only unpacks there.
SzError CreateArchive(int, const char*, const sz_item*, size_t, int) {
  return SzError::Fail(ENOSYS, "creating archives is not supported by this build");
}

}  // namespace sevenzip::plugin
