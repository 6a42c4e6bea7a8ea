/*
 * Closes owned descriptors and reads whole files in chunks, with a ScopedFd closing the file on
 * each way out of the read.
 */
#include "src/platform/scoped_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void ScopedFd::reset(int fd) {
  // Resetting to the descriptor already held must not close it, or fd_ would name a closed one.
  if (fd_ >= 0 && fd_ != fd)
    close(fd_);  // Linux frees the descriptor even when close reports EINTR: never retry
  fd_ = fd;
}

std::optional<std::string> ReadFileToString(const std::filesystem::path& path, size_t max_size) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd)
    return std::nullopt;
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      return out;
    // Tested before the append, so out never grows past max_size; a file of exactly max_size bytes
    // still passes.
    if (out.size() + static_cast<size_t>(n) > max_size)
      return std::nullopt;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace platform
