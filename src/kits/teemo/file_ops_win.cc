// Whole-file operations through the W functions: the UTF-8 paths are Windows paths.
#include <windows.h>

#include "src/kits/teemo/file_ops.h"
#include "src/platform/text.h"

namespace teemo {
namespace {

std::wstring Wide(const std::string& path) {
  return platform::Utf8ToWide(path);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// A path that does not exist or cannot be queried counts as no folder.
bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool IsUsableTarget(const std::string& path) {
  if (path.empty() || IsSeparator(path.back()))
    return false;
  std::wstring wide = Wide(path);
  // An empty conversion result is refused here, before the path is taken apart.
  if (wide.empty() || IsFolder(wide))
    return false;
  size_t slash = wide.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    // "C:name" is relative to the drive's current folder; a bare name to the process's.
    return wide.size() < 2 || wide[1] != L':' ? IsFolder(L".") : IsFolder(wide.substr(0, 2));
  }
  // The separator stays because "C:\" is the drive's root, while "C:" alone would mean its current
  // folder.
  return IsFolder(wide.substr(0, slash + 1));
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str()))
    return true;
  DWORD error = GetLastError();
  // A missing parent folder also means that the file is not there.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool RenameOver(const std::string& from, const std::string& to) {
  // Without the flag that allows copying, a move to another volume fails instead of turning into a
  // slow copy. Write-through makes the call return only after the move has reached the disk.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
  // Share mode 0 keeps others from opening the file while it is half written.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    if (!WriteFile(h, data.data() + off, chunk, &n, nullptr) || n == 0)
      break;
    off += n;
  }
  return CloseHandle(h) && off == data.size();
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t max_size) {
  // Sharing delete access lets others remove or rename the file during the read.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::nullopt;
  std::string data;
  char buf[16384];
  bool ok = true;
  // The limit itself is still allowed, so one more read is needed to tell a file of exactly that
  // size from a longer one.
  while (data.size() <= max_size) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof(buf), &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0)
      break;
    data.append(buf, n);
  }
  CloseHandle(h);
  if (!ok || data.size() > max_size)
    return std::nullopt;
  return data;
}

}  // namespace teemo
