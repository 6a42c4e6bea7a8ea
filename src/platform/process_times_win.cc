// Processor times and private memory on the real API: GetSystemTimes, GetProcessTimes and a
// VirtualQueryEx walk over the process's address space.
#include <windows.h>

#include "src/platform/paths.h"
#include "src/platform/process_times.h"

namespace platform {

namespace {

// The per-process queries open a handle by id, read through it and close it before returning; no
// state is kept between calls. A process that cannot be opened gives nullopt, or an empty path
// from GetProcessImagePath. Times are FILETIME halves joined into one count of 100 ns units: high
// 1 and low 5 give 4294967301.
uint64_t Ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// PID 0 is the idle process on Windows: never a process the caller means.
HANDLE OpenForQuery(uint32_t pid, DWORD access) {
  if (pid == 0)
    return nullptr;
  return OpenProcess(access, FALSE, pid);
}

}  // namespace

std::optional<SystemTimes> GetSystemTimes() {
  FILETIME idle, kernel, user;
  if (!::GetSystemTimes(&idle, &kernel, &user))
    return std::nullopt;
  // Windows includes idle time in kernel time, so busy time is kernel + user - idle.
  return SystemTimes{Ticks(idle), Ticks(kernel), Ticks(user)};
}

std::optional<ProcessTimes> GetProcessTimes(uint32_t pid) {
  HANDLE process = OpenForQuery(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process)
    return std::nullopt;
  FILETIME created, exited, kernel, user;
  const bool ok = ::GetProcessTimes(process, &created, &exited, &kernel, &user) != FALSE;
  CloseHandle(process);
  if (!ok)
    return std::nullopt;
  return ProcessTimes{Ticks(kernel), Ticks(user)};
}

std::optional<uint64_t> GetProcessPrivateBytes(uint32_t pid) {
  // VirtualQueryEx needs this right; the limited one used for times is not enough.
  HANDLE process = OpenForQuery(pid, PROCESS_QUERY_INFORMATION);
  if (!process)
    return std::nullopt;
  uint64_t total = 0;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION info;
  // The walk ends when the query fails, normally past the last user address; failing at once gives
  // 0, not nullopt.
  while (VirtualQueryEx(process, address, &info, sizeof info) == sizeof info) {
    if (info.State == MEM_COMMIT) {
      // Modifiers such as PAGE_GUARD sit above the low byte: 0x104 becomes 0x04, PAGE_READWRITE.
      const DWORD protect = info.Protect & 0xFF;
      const bool writable_image =
          info.Type == MEM_IMAGE && (protect == PAGE_READWRITE || protect == PAGE_WRITECOPY);
      if (info.Type == MEM_PRIVATE || writable_image)
        total += info.RegionSize;
    }
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    // Stops if the address wraps or does not advance.
    if (next <= address)
      break;
    address = next;
  }
  CloseHandle(process);
  return total;
}

std::wstring GetProcessImagePath(uint32_t pid) {
  HANDLE process = OpenForQuery(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process)
    return {};
  wchar_t buf[32768];
  DWORD size = 32768;
  std::wstring out;
  if (QueryFullProcessImageNameW(process, 0, buf, &size))
    out.assign(buf, size);
  CloseHandle(process);
  return out;
}

}  // namespace platform
