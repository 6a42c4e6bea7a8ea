/*
 * Implements the partial file with positioned POSIX calls, so threads can read and write one
 * descriptor without sharing a file position. Reserve is meant to come before the writes: it
 * compares the size with the free space, sets the length and then allocates the blocks.
 */
#include "src/kits/teemo/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace teemo {
namespace {

int FdOf(intptr_t native) {
  return static_cast<int>(native);
}

}  // namespace

PartialFile::~PartialFile() {
  Close();
}

bool PartialFile::Open(const std::string& path) {
  Close();
  native_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return native_ >= 0;
}

void PartialFile::Close() {
  if (native_ >= 0)
    close(FdOf(native_));
  // Resetting to -1 makes a second Close, including the one in the destructor, do nothing.
  native_ = -1;
}

int64_t PartialFile::Size() const {
  struct stat st;
  if (native_ < 0 || fstat(FdOf(native_), &st) != 0)
    return -1;
  return st.st_size;
}

bool PartialFile::Truncate(int64_t size) {
  return native_ >= 0 && ftruncate(FdOf(native_), size) == 0;
}

bool PartialFile::Reserve(int64_t size) {
  struct stat st;
  struct statvfs vfs;
  // If either query fails, as on a closed file, the space check is skipped and Truncate decides.
  if (size > 0 && fstat(FdOf(native_), &st) == 0 && fstatvfs(FdOf(native_), &vfs) == 0) {
    // A failed fallocate may keep what it got; never start one the disk cannot satisfy.
    const int64_t held = static_cast<int64_t>(st.st_blocks) * 512;
    const auto free_bytes = static_cast<int64_t>(vfs.f_bavail * vfs.f_frsize);
    // Blocks the file already holds need no new space: 100 MiB with 30 MiB held needs 70 MiB free.
    if (size - held > free_bytes) {
      errno = ENOSPC;
      return false;
    }
  }
  if (!Truncate(size))
    return false;
  if (size > 0 && fallocate(FdOf(native_), FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    // Not every file system can reserve; only a full disk is worth failing for.
    return errno != ENOSPC;
  }
  return true;
}

void PartialFile::Release(int64_t begin, int64_t end) {
  // The hole reads back as zeros and the file keeps its length. The result is ignored, so where
  // holes are not supported the blocks simply stay.
  if (native_ >= 0 && end > begin)
    fallocate(FdOf(native_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, begin, end - begin);
}

bool PartialFile::WriteAt(const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    // After 60 of 100 bytes at offset 1000, the next round writes 40 bytes at 1060.
    ssize_t n = pwrite(FdOf(native_), data, size, offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

int64_t PartialFile::ReadAt(char* data, size_t size, int64_t offset) const {
  while (true) {
    ssize_t n = pread(FdOf(native_), data, size, offset);
    if (n < 0 && errno == EINTR)
      continue;
    // The count may be smaller than asked, so a caller that needs more has to read again.
    return n;
  }
}

}  // namespace teemo
