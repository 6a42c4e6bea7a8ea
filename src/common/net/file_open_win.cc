// The C runtime's fopen cannot open exclusively ("x") nor take a wide path in one call, so the
// file is made with CreateFileW and handed to a FILE. libcurl opens files by narrow paths in the
// ANSI code page, so uploads are streamed from a file opened here.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "src/common/net/file_open.h"

namespace net {
namespace {

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EACCES;
  }
}

size_t ReadPart(char* buffer, size_t size, size_t count, void* file) {
  size_t n = std::fread(buffer, size, count, static_cast<FILE*>(file));
  return n == 0 && std::ferror(static_cast<FILE*>(file)) ? CURL_READFUNC_ABORT : n;
}

int SeekPart(void* file, curl_off_t offset, int origin) {
  return _fseeki64(static_cast<FILE*>(file), offset, origin) == 0 ? CURL_SEEKFUNC_OK
                                                                  : CURL_SEEKFUNC_FAIL;
}

void ClosePart(void* file) {
  std::fclose(static_cast<FILE*>(file));
}

}  // namespace

FILE* OpenForWriting(const std::filesystem::path& path, bool exclusive) {
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | (exclusive ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (!file) {
    _close(fd);
    errno = EMFILE;
  }
  return file;
}

bool AttachFileData(curl_mimepart* part, const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  FILE* file = ec ? nullptr : _wfopen(path.c_str(), L"rb");
  if (!file)
    return false;
  if (curl_mime_data_cb(part, static_cast<curl_off_t>(size), &ReadPart, &SeekPart, &ClosePart,
                        file) != CURLE_OK) {
    std::fclose(file);
    return false;
  }
  return true;
}

}  // namespace net
