/*
 * Implements the whole-file operations with plain POSIX calls; the functions share no state, and
 * those that open a descriptor close it before returning.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "src/kits/teemo/file_ops.h"

namespace teemo {

bool IsUsableTarget(const std::string& path) {
  if (path.empty() || path.back() == '/')
    return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return false;
  size_t slash = path.rfind('/');
  // Keeping the slash turns "/name" into "/" instead of an empty path.
  std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  size_t off = 0;
  while (off < data.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from `off`.
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    off += static_cast<size_t>(n);
  }
  // Closing comes first so it happens even after a short write, and its own error counts as a
  // failed write.
  return close(fd) == 0 && off == data.size();
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t max_size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string data;
  char buf[16384];
  bool ok = true;
  // Reading stops once the limit is passed, so a huge file costs at most one buffer beyond it.
  // With a limit of 10, ten bytes are accepted and eleven refused.
  while (data.size() <= max_size) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok || data.size() > max_size)
    return std::nullopt;
  return data;
}

}  // namespace teemo
