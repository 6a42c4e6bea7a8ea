#pragma once
// Folders coded with LZMA or LZMA2 (optionally followed by the x86 branch filter), decoded with
// the LZMA SDK's decoder instead of libarchive's liblzma: it is the faster of the two. One
// thread decodes while the calling thread writes the files.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "src/kits/sevenzip/plugin/archive_reader.h"
#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/folder_map.h"
#include "src/kits/sevenzip/plugin/native_file.h"
#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// Whether the folder is one the SDK decoder takes.
bool CanDecodeFolder(const FolderCoding& folder);

// Receives the folder's output in order; false stops the decoding.
using FolderSink = std::function<bool(const uint8_t* data, size_t size)>;

// Decodes the whole folder (exactly its unpacked size) from the archive. Data errors and a
// packed stream that ends early are failures; the CRCs are the caller's.
SzError DecodeFolder(const ReadAtFn& read_at, const FolderCoding& folder, const FolderSink& sink);

// Writes the entries whose data the folder holds; entries[i] owns the folder's i-th stream and
// was read and checked from the archive's headers before. Each stream's size must match the
// entry's and its CRC, when stored, the data. Stops between entries once `stop` is set.
SzError ExtractLzmaFolder(const ReadAtFn& read_at,
                          const FolderCoding& folder,
                          const std::vector<const ArchiveEntry*>& entries,
                          DiskWriter* writer,
                          const std::atomic<bool>& stop);

}  // namespace sevenzip::plugin
