// The Windows form of the system's fixtures: a temporary folder under the user's TEMP, no 7-Zip
// command line, no modes.
#include <windows.h>

#include <archive_entry.h>

#include <atomic>
#include <stdexcept>

#include "src/kits/sevenzip/testing/archive_fixtures.h"

namespace sevenzip::testing {
namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() {
  static std::atomic<unsigned> counter{0};
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("sevenzip_test_" + std::to_string(GetCurrentProcessId()) + "_" +
                                 std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Extracted files may be read-only, which Windows will not delete.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(path_, ec);
}

std::optional<fs::path> FindSevenZipTool() {
  return std::nullopt;
}

int RunTool(const fs::path&, const std::vector<std::string>&, const fs::path&) {
  return -1;
}

std::string RunToolOutput(const fs::path&, const std::vector<std::string>&, const fs::path&) {
  return "";
}

void SetFileMode(const fs::path&, mode_t) {}

// libarchive's UTF-8 setter goes through the ANSI code page on Windows, which loses every name
// outside it: the UTF-16 form is what 7z stores anyway.
void SetEntryName(struct archive_entry* entry, const std::string& name) {
  int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  archive_entry_copy_pathname_w(entry, wide.c_str());
}

}  // namespace sevenzip::testing
