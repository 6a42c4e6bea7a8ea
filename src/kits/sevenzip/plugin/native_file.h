#pragma once
// What the plugin reads from the file system outside the writer, in each system's own form:
// paths are UTF-8 (host paths on Linux, Windows paths on Windows).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct archive;

namespace sevenzip::plugin {

// archive_read_open_filename for a UTF-8 path; libarchive's result code.
int OpenArchiveFile(struct archive* a, const std::string& path, size_t block_size);

// Reads `size` bytes at `offset` of one open file; false on a short read or an error.
using ReadAtFn = std::function<bool(uint64_t offset, uint64_t size, std::string* out)>;
// A reader of the file at `path` (kept open while the function lives), or an empty function
// when the file cannot be opened.
ReadAtFn OpenFileForReadAt(const std::string& path);

}  // namespace sevenzip::plugin
