/*
 * Supplies the logger's close-on-exec flag and local timestamp through POSIX calls.
 */
#include <fcntl.h>
#include <sys/time.h>

#include <ctime>

#include <fmt/format.h>

#include "src/common/base/logger_internal.h"

namespace base::internal {

void KeepOutOfChildProcesses(std::ofstream& file) {
  const int fd = FileBufDescriptor::Of(file.rdbuf());
  // F_SETFD replaces the whole flag set, so the current flags are read and kept.
  if (fd >= 0)
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

std::string LocalTimePrefix() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char buf[32];
  strftime(buf, sizeof(buf), "%m-%d %H:%M:%S", &local);
  // Microseconds are cut, not rounded: 12999 gives .012.
  return fmt::format("[{}.{:03d}] ", buf, static_cast<int>(tv.tv_usec / 1000));
}

}  // namespace base::internal
