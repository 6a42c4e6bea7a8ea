#pragma once
// Folders coded with LZMA or LZMA2 (optionally followed by the x86 branch filter), decoded with
// the LZMA SDK's decoder instead of libarchive's liblzma: it is the faster of the two. Given a
// second thread, one thread decodes while the calling thread writes the files.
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

// About the memory decoding the folder takes on one thread (its dictionary and buffers).
uint64_t FolderDecodeMemory(const FolderCoding& folder);

// Receives the folder's output in order; false stops the decoding.
using FolderSink = std::function<bool(const uint8_t* data, size_t size)>;

// Decodes the whole folder (exactly its unpacked size) from the archive. Data errors and a
// packed stream that ends early are failures; the CRCs are the caller's.
SzError DecodeFolder(const ReadAtFn& read_at, const FolderCoding& folder, const FolderSink& sink);

// An independent stretch of an LZMA2 stream: from one dictionary reset to the next.
struct Segment {
  uint64_t pack_offset, pack_size, unpack_offset, unpack_size;
  // Its LZMA-coded bytes: what decoding it costs (stored chunks are only copied).
  uint64_t coded = 0;
};

// The stream's segments from its chunk headers alone (a few bytes read per chunk); false when
// the headers do not add up to the folder, which is then decoded as one.
bool FindSegments(const ReadAtFn& read_at, const FolderCoding& folder, std::vector<Segment>* out);

// Writes the entries whose data the folder holds; entries[i] owns the folder's i-th stream and
// was read and checked from the archive's headers before. Each stream's size must match the
// entry's and its CRC, when stored, the data. An LZMA2 stream with dictionary resets is decoded
// in its independent segments on up to `threads` threads, each writing the files its output
// covers (files cut by a segment boundary are written in parts); any other stream is decoded on
// a thread of its own while this one writes, or, with one thread, on this one. Stops once `stop`
// is set.
SzError ExtractLzmaFolder(const ReadAtFn& read_at,
                          const FolderCoding& folder,
                          const std::vector<const ArchiveEntry*>& entries,
                          DiskWriter* writer,
                          const std::atomic<bool>& stop,
                          int threads);

}  // namespace sevenzip::plugin
