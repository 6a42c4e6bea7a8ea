#pragma once
#include <cstddef>

#include "src/kits/sevenzip/plugin/sz_api.h"
#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// Writes a new archive of the items (see sz_item). Files are read once, up to the size they had
// when opened, so logs that keep growing are packed as they were. On failure the partial
// archive is removed.
SzError CreateArchive(int format,
                      const char* archive_path,
                      const sz_item* items,
                      size_t count,
                      int level);

}  // namespace sevenzip::plugin
