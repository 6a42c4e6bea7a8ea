#pragma once
// Processor times of the machine and of one process, and a process's private memory, as
// GetSystemTimes, GetProcessTimes and a VirtualQueryEx walk report them; read from /proc (the
// Windows build calls those functions). Times are in 100-ns units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;  // includes idle, as on Windows
  uint64_t user = 0;
};
// All processors together, from the "cpu" line of /proc/stat.
std::optional<SystemTimes> GetSystemTimes();

struct ProcessTimes {
  uint64_t kernel = 0;
  uint64_t user = 0;
};
// From /proc/PID/stat; nullopt when the process is gone or unreadable.
std::optional<ProcessTimes> GetProcessTimes(uint32_t pid);

// Bytes of the process's private pages (Private_Clean + Private_Dirty of
// /proc/PID/smaps_rollup): what the walk over committed private regions adds up on Windows.
// nullopt when the process cannot be opened.
std::optional<uint64_t> GetProcessPrivateBytes(uint32_t pid);

// QueryFullProcessImageName: the Windows path of the process's executable; empty when unknown.
std::wstring GetProcessImagePath(uint32_t pid);

// Parsers of the /proc texts; ticks_per_second is the kernel's USER_HZ.
std::optional<SystemTimes> ParseProcStat(std::string_view text, long ticks_per_second);
std::optional<ProcessTimes> ParseProcPidStat(std::string_view text, long ticks_per_second);
std::optional<uint64_t> ParseSmapsRollup(std::string_view text);

}  // namespace platform
