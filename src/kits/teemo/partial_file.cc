/*
 * Keeps the partial file behind one descriptor, where -1 means closed. Open replaces whatever was
 * open before, Reserve fixes the size, and WriteAt then fills the file with positioned writes that
 * do not move a shared file position.
 */
#include "src/kits/teemo/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace teemo {

PartialFile::~PartialFile() {
  Close();
}

bool PartialFile::Open(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void PartialFile::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

int64_t PartialFile::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0)
    return -1;
  return st.st_size;
}

bool PartialFile::Truncate(int64_t size) {
  return fd_ >= 0 && ftruncate(fd_, size) == 0;
}

bool PartialFile::Reserve(int64_t size) {
  if (!Truncate(size))
    return false;
  // Truncate has already set the size, so this call only allocates blocks behind it.
  if (size > 0 && fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    // Not every file system can reserve; only a full disk is worth failing for.
    return errno != ENOSPC;
  }
  return true;
}

bool PartialFile::WriteAt(const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = pwrite(fd_, data, size, offset);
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

}  // namespace teemo
