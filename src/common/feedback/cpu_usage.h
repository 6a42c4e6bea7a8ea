#pragma once
// Processor usage of single processes and of the whole machine, for the diagnosis summary. Both
// keep their previous readings for the life of the process, so a value is a rate since then.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace feedback {

// Where the readings come from; the defaults read /proc through the platform and sleep for real.
struct CpuSources {
  // A steady clock, finely: a reading truncated to milliseconds makes a 250 ms sleep look too
  // short.
  std::function<std::chrono::nanoseconds()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Kernel + user time of all processors, and of one process (100-ns units).
  std::function<std::optional<uint64_t>()> system_busy_time;
  std::function<std::optional<uint64_t>(uint32_t pid)> process_time;
  // idle, kernel (idle included) and user time of all processors.
  std::function<bool(uint64_t* idle, uint64_t* kernel, uint64_t* user)> system_times;
};
CpuSources RealCpuSources();

// Per-process samplers in one table.
class ProcessCpuSampler {
 public:
  explicit ProcessCpuSampler(CpuSources sources);

  // One reading: the usage since the previous reading of this process in percent of the whole
  // machine, or -1 for a process seen the first time (or not running: pid 0). Readings less than
  // 250 ms apart give the previous value again.
  int Sample(uint32_t pid);
  // Sample, and after a -1 sleep 250 ms and sample again; three readings at most.
  int Usage(uint32_t pid);

 private:
  struct Entry {
    std::chrono::nanoseconds taken{0};
    uint64_t system = 0;
    uint64_t process = 0;
    int usage = -1;
  };

  CpuSources sources_;
  std::mutex mutex_;
  std::map<uint32_t, Entry> entries_;
};

// The process-wide table.
ProcessCpuSampler& GetProcessCpuSampler();

// Machine usage since the previous call (since boot on the first): (1 - idle / total) * 100;
// 100 when no time passed; -1 when the times cannot be read.
class MachineCpuUsage {
 public:
  explicit MachineCpuUsage(CpuSources sources);
  int Read();

 private:
  CpuSources sources_;
  std::mutex mutex_;
  uint64_t idle_ = 0;
  uint64_t total_ = 0;
};

MachineCpuUsage& GetMachineCpuUsage();

}  // namespace feedback
