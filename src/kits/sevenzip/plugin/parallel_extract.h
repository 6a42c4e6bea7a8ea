#pragma once
// Extraction of a 7z archive's independent folders (solid blocks) side by side.
#include "src/kits/sevenzip/plugin/archive_reader.h"
#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/folder_map.h"
#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// Writes one entry, reading a file's data from the reader.
SzError WriteEntry(ArchiveReader* reader, DiskWriter* writer, const ArchiveEntry& entry);

// Writes every entry of the archive: those without data first, on the calling thread, then each
// folder on one of up to `threads` threads, each with its own reader that passes over the other
// folders without decoding them. Every reader checks all entry names again as it goes. The
// entries' paths must be distinct, so that no two threads write the same file.
SzError ExtractFolders(int format,
                       const char* archive_path,
                       DiskWriter* writer,
                       const FolderMap& map,
                       int threads);

}  // namespace sevenzip::plugin
