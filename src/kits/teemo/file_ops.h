// The downloader's whole-file operations, on UTF-8 paths of the system it runs on (host paths on
// Linux, Windows paths on Windows).
#ifndef SRC_KITS_TEEMO_FILE_OPS_H_
#define SRC_KITS_TEEMO_FILE_OPS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace teemo {

// A path that names a file (not a folder) whose folder exists.
bool IsUsableTarget(const std::string& path);
// True when the file is gone (or was never there).
bool RemoveFile(const std::string& path);
// Renames `from` over `to`, replacing it.
bool RenameOver(const std::string& from, const std::string& to);
// Creates or truncates the file and writes all of `data`.
bool WriteWholeFile(const std::string& path, std::string_view data);
// The file's bytes; nullopt when it cannot be read or holds more than `max_size`.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t max_size);

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_FILE_OPS_H_
