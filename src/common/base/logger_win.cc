#include <io.h>
#include <windows.h>

#include <fmt/format.h>

#include "src/common/base/logger_internal.h"

namespace base::internal {

// The C runtime opens files with inheritable handles; a child started with handle inheritance
// (redirected output) would otherwise hold the log open.
void KeepOutOfChildProcesses(std::ofstream& file) {
  const int fd = FileBufDescriptor::Of(file.rdbuf());
  if (fd < 0)
    return;
  const intptr_t handle = _get_osfhandle(fd);
  if (handle != -1)
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

std::string LocalTimePrefix() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return fmt::format("[{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}] ", t.wMonth, t.wDay, t.wHour,
                     t.wMinute, t.wSecond, t.wMilliseconds);
}

}  // namespace base::internal
