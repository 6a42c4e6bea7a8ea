#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "pharox_sdk/src/report/ini_cache_internal.h"

namespace pharox {

namespace fs = std::filesystem;

// Rewrites the file in place: the text only changes a few bytes, fits one page and is written
// with one call. Replacing it through a temporary file and a rename would make the file system
// flush it at once on every event, which costs more than the whole rest of a report.
bool RewriteFile(const fs::path& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n =
        pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  // Shrink only when the text got shorter; a truncation to the same size still costs a journal
  // transaction.
  struct stat info {};
  bool ok = done == content.size() && fstat(fd, &info) == 0;
  if (ok && info.st_size > static_cast<off_t>(done))
    ok = ftruncate(fd, static_cast<off_t>(done)) == 0;
  close(fd);
  return ok;
}

}  // namespace pharox
