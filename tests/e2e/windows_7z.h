#pragma once
// Writes 7z archives the way 7-Zip on Windows does for plain files: entries carry Windows
// attributes only (archive bit for files, directory bit for folders), never the POSIX mode that
// 7-Zip on Linux and libarchive add in the attribute's high half. Data is stored (method Copy)
// with CRCs, one folder per file, and an unencoded header, following 7zFormat.txt of the 7-Zip
// sources.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct Windows7zEntry {
  std::string name;  // relative, '/' between folders
  bool directory = false;
  std::string data;
};

// Throws std::runtime_error when the file cannot be written.
void WriteWindows7z(const std::filesystem::path& archive,
                    const std::vector<Windows7zEntry>& entries);

// Every file and folder below `dir`, folders first, as entries of such an archive.
std::vector<Windows7zEntry> Windows7zEntriesOf(const std::filesystem::path& dir);

}  // namespace e2e
