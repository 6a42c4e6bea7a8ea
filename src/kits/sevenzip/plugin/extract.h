#pragma once
#include <cstdint>

#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// Extracts every entry of the archive into out_dir. The entry names and link targets of the
// whole archive are checked first; an unsafe archive fails without writing anything.
// A failed extraction removes what it created. Independent folders (solid blocks) are decoded
// on up to `threads` threads (0: one per core, at most 8).
SzError ExtractArchive(int format, const char* archive_path, const char* out_dir, int threads = 0);

// The sum of the sizes the archive's files declare, from the headers alone.
SzError UnpackedSize(int format, const char* archive_path, uint64_t* size);

}  // namespace sevenzip::plugin
