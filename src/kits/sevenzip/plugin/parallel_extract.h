#pragma once
// Extraction of a 7z archive's independent folders (solid blocks) side by side.
#include <vector>

#include "src/kits/sevenzip/plugin/archive_reader.h"
#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/folder_map.h"
#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// Writes one entry, reading a file's data from the reader (none: an entry without data).
SzError WriteEntry(ArchiveReader* reader, DiskWriter* writer, const ArchiveEntry& entry);

// Writes every entry of the archive: those without data first, on the calling thread (from
// `entries` when it holds them all), then each
// folder on one of up to `threads` threads. Folders that the SDK decoder takes are decoded from
// the map and written as `entries` (the archive's entries, all checked, in order) say; each other
// folder has its own reader that passes over the other folders without decoding them and checks
// all entry names again as it goes. The entries' paths must be distinct, so that no two threads
// write the same file.
SzError ExtractFolders(int format,
                       const char* archive_path,
                       DiskWriter* writer,
                       const FolderMap& map,
                       const std::vector<ArchiveEntry>& entries,
                       int threads);

}  // namespace sevenzip::plugin
