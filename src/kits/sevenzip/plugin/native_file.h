#pragma once
// What the plugin reads from the file system outside the writer, in each system's own form:
// paths are UTF-8 (host paths on Linux, Windows paths on Windows).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct archive;
struct archive_entry;

namespace sevenzip::plugin {

// archive_read_open_filename for a UTF-8 path; libarchive's result code.
int OpenArchiveFile(struct archive* a, const std::string& path, size_t block_size);

// Reads `size` bytes at `offset` of one open file; false on a short read or an error.
using ReadAtFn = std::function<bool(uint64_t offset, uint64_t size, std::string* out)>;
// A reader of the file at `path` (kept open while the function lives), or an empty function
// when the file cannot be opened.
ReadAtFn OpenFileForReadAt(const std::string& path);

// An entry's name and link target as UTF-8; nullopt when libarchive cannot give one. On Windows
// libarchive keeps 7z names as UTF-16 and its UTF-8 form fails for anything outside ASCII.
std::optional<std::string> EntryPathnameUtf8(struct archive_entry* e);
std::optional<std::string> EntrySymlinkUtf8(struct archive_entry* e);

}  // namespace sevenzip::plugin
