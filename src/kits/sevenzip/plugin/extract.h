#pragma once
#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// Extracts every entry of the archive into out_dir. The entry names and link targets of the
// whole archive are checked first; an unsafe archive fails without writing anything.
SzError ExtractArchive(int format, const char* archive_path, const char* out_dir);

}  // namespace sevenzip::plugin
