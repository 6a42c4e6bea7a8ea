// Paths on Windows itself: there is no prefix, a Windows path is the host path.
#include "src/platform/paths.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <system_error>
#include <vector>

#include "src/platform/paths_internal.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Stops at three characters so that "C:\" stays a root.
std::wstring StripTrailingSeparator(std::wstring p) {
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/'))
    p.pop_back();
  return p;
}

std::wstring ShellFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw)) && raw)
    out = raw;
  // The buffer is the caller's to free whether or not the call succeeded, and freeing null does
  // nothing.
  CoTaskMemFree(raw);
  return out;
}

std::wstring TempFolder() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    // On success the result is the length without the terminator. When the buffer is too small it
    // is the size needed, so a value below the buffer size means the text is complete.
    DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0)
      return std::wstring();
    if (n < buf.size())
      return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
}

}  // namespace

std::optional<fs::path> ToHostPath(std::wstring_view windows_path) {
  wchar_t letter = 0;
  std::vector<std::wstring> segments;
  if (!internal::ParseAbsolute(windows_path, &letter, &segments))
    return std::nullopt;
  // Bit 0 stands for A, so C tests bit 2. ParseAbsolute has already limited the letter to A to Z,
  // which keeps the shift within 25.
  if ((GetLogicalDrives() & (1u << (letter - L'A'))) == 0)
    return std::nullopt;
  return fs::path(NormalizeWindowsPath(windows_path));
}

std::wstring ToWindowsPath(const fs::path& host_path) {
  std::error_code ec;
  fs::path abs = fs::absolute(host_path, ec);
  // When the path cannot be made absolute, it is normalised as it was given.
  return NormalizeWindowsPath((ec ? host_path : abs).wstring());
}

std::wstring GetKnownFolderPath(KnownFolder folder) {
  std::wstring path;
  switch (folder) {
    case KnownFolder::kProgramFiles:
      path = ShellFolder(FOLDERID_ProgramFiles);
      break;
    case KnownFolder::kRoamingAppData:
      path = ShellFolder(FOLDERID_RoamingAppData);
      break;
    case KnownFolder::kTemp:
      // No known folder for it: the user's TEMP, as GetTempPath reports it.
      path = TempFolder();
      break;
    case KnownFolder::kDesktop:
      path = ShellFolder(FOLDERID_Desktop);
      break;
    case KnownFolder::kCommonPrograms:
      path = ShellFolder(FOLDERID_CommonPrograms);
      break;
  }
  // An empty path means the system gave no answer, and it goes back to the caller before anything
  // tries to create it.
  if (path.empty())
    return path;
  // Normalising drops a trailing separator only from drive paths. A folder redirected to
  // "\\server\share\" has no letter, so its separator has to be stripped first.
  path = NormalizeWindowsPath(StripTrailingSeparator(path));
  CreateDirectoryTree(path);
  return path;
}

std::wstring GetModuleFileNameW() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    // The leading :: picks the system function over the one of the same name being defined here.
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return std::wstring();
    // A truncated result fills the buffer and returns its full size, so only a smaller value is a
    // complete path.
    if (n < buf.size())
      return NormalizeWindowsPath(std::wstring(buf.data(), n));
    // Doubling from 260 passes this limit at 33280, after which the function gives up with an
    // empty string.
    if (buf.size() >= 32768)
      return std::wstring();
    buf.resize(buf.size() * 2);
  }
}

fs::path GetModuleHostPath() {
  return fs::path(GetModuleFileNameW());
}

bool PathExists(std::wstring_view path) {
  // The path goes straight to the system without ToHostPath, so relative paths work here too. The
  // copy supplies the terminator that a view may lack. Any failure, such as a denied query, counts
  // as not existing.
  return GetFileAttributesW(std::wstring(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(std::wstring_view path) {
  DWORD a = GetFileAttributesW(std::wstring(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectoryTree(std::wstring_view path) {
  if (path.empty())
    return false;
  std::error_code ec;
  fs::create_directories(fs::path(std::wstring(path)), ec);
  // Asks for the end state because create_directories returns false when the folder was already
  // there.
  return IsDirectory(path);
}

bool RemoveTree(std::wstring_view path) {
  if (path.empty())
    return false;
  std::error_code ec;
  fs::remove_all(fs::path(std::wstring(path)), ec);
  // A missing tree is no error, so the result is true for it.
  return !ec;
}

bool RemoveFileW(std::wstring_view path) {
  return DeleteFileW(std::wstring(path).c_str()) != 0;
}

}  // namespace platform
