// The partial file on Win32: positioned reads and writes on one handle shared by the slices.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>

#include "src/kits/teemo/partial_file.h"
#include "src/platform/text.h"

namespace teemo {
namespace {

HANDLE HandleOf(intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

PartialFile::~PartialFile() {
  Close();
}

bool PartialFile::Open(const std::string& path) {
  Close();
  // Others may read it (and the hasher does), and it may be renamed into place while open.
  HANDLE h = CreateFileW(platform::Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return false;
  }
  native_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void PartialFile::Close() {
  if (native_ != -1)
    CloseHandle(HandleOf(native_));
  native_ = -1;
}

int64_t PartialFile::Size() const {
  LARGE_INTEGER size;
  if (native_ == -1 || !GetFileSizeEx(HandleOf(native_), &size))
    return -1;
  return size.QuadPart;
}

bool PartialFile::Truncate(int64_t size) {
  if (native_ == -1)
    return false;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(HandleOf(native_), FileEndOfFileInfo, &end, sizeof(end)) != 0;
}

bool PartialFile::Reserve(int64_t size) {
  if (native_ == -1)
    return false;
  // Never start a download the disk cannot hold; the allocation below reserves the clusters.
  FILE_STANDARD_INFO standard{};
  std::wstring path(MAX_PATH + 1, L'\0');
  DWORD n = GetFinalPathNameByHandleW(HandleOf(native_), path.data(),
                                      static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  ULARGE_INTEGER free_bytes;
  if (size > 0 && n > 0 && n < path.size() &&
      GetFileInformationByHandleEx(HandleOf(native_), FileStandardInfo, &standard,
                                   sizeof(standard))) {
    path.resize(n);
    path = path.substr(0, path.find_last_of(L'\\') + 1);
    if (GetDiskFreeSpaceExW(path.c_str(), &free_bytes, nullptr, nullptr) &&
        size - standard.AllocationSize.QuadPart > static_cast<int64_t>(free_bytes.QuadPart)) {
      errno = ENOSPC;
      return false;
    }
  }
  if (!Truncate(size))
    return false;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = size;
  if (size > 0 && !SetFileInformationByHandle(HandleOf(native_), FileAllocationInfo, &allocation,
                                              sizeof(allocation))) {
    DWORD error = GetLastError();
    // Only a full disk is worth failing for.
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
      errno = ENOSPC;
      return false;
    }
  }
  return true;
}

// Windows gives clusters back only in sparse files: the file becomes one and the range is
// zeroed, which frees it (written data elsewhere stays). Best effort, as on Linux.
void PartialFile::Release(int64_t begin, int64_t end) {
  if (native_ == -1 || end <= begin)
    return;
  DWORD n = 0;
  FILE_SET_SPARSE_BUFFER sparse{};
  sparse.SetSparse = TRUE;
  if (!DeviceIoControl(HandleOf(native_), FSCTL_SET_SPARSE, &sparse, sizeof(sparse), nullptr, 0, &n,
                       nullptr)) {
    return;
  }
  FILE_ZERO_DATA_INFORMATION range{};
  range.FileOffset.QuadPart = begin;
  range.BeyondFinalZero.QuadPart = end;
  DeviceIoControl(HandleOf(native_), FSCTL_SET_ZERO_DATA, &range, sizeof(range), nullptr, 0, &n,
                  nullptr);
}

bool PartialFile::WriteAt(const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(HandleOf(native_), data, chunk, &n, &at) || n == 0)
      return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

int64_t PartialFile::ReadAt(char* data, size_t size, int64_t offset) const {
  OVERLAPPED at = At(offset);
  DWORD n = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(HandleOf(native_), data, chunk, &n, &at))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return n;
}

}  // namespace teemo
