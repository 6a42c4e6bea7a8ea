/*
 * Turns running totals of processor time into percentages by keeping the previous reading and
 * dividing the differences. ProcessCpuSampler keeps one entry per process id, and Usage repeats
 * Sample until there are two readings to compare; MachineCpuUsage keeps a single pair of totals.
 * Clock, sleep and times come in through CpuSources, and each object guards its readings with its
 * own mutex.
 */
#include "src/common/feedback/cpu_usage.h"

#include <thread>

#include "src/platform/process_times.h"

namespace feedback {

namespace {

constexpr std::chrono::milliseconds kMinInterval{250};
constexpr int kAttempts = 3;

}  // namespace

CpuSources RealCpuSources() {
  CpuSources s;
  s.now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.system_busy_time = []() -> std::optional<uint64_t> {
    auto t = platform::GetSystemTimes();
    if (!t)
      return std::nullopt;
    // Kernel time includes idle time, so this sum is the whole time of all processors, and a
    // process's share of it is a share of the machine.
    return t->kernel + t->user;
  };
  s.process_time = [](uint32_t pid) -> std::optional<uint64_t> {
    auto t = platform::GetProcessTimes(pid);
    if (!t)
      return std::nullopt;
    return t->kernel + t->user;
  };
  s.system_times = [](uint64_t* idle, uint64_t* kernel, uint64_t* user) {
    auto t = platform::GetSystemTimes();
    if (!t)
      return false;
    *idle = t->idle;
    *kernel = t->kernel;
    *user = t->user;
    return true;
  };
  return s;
}

ProcessCpuSampler::ProcessCpuSampler(CpuSources sources) : sources_(std::move(sources)) {}

int ProcessCpuSampler::Sample(uint32_t pid) {
  if (pid == 0)
    return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::chrono::nanoseconds now = sources_.now();
  auto found = entries_.find(pid);
  // The gap must be more than 250 ms. Usage sleeps exactly that long and relies on a real sleep
  // lasting slightly longer.
  if (found != entries_.end() && now - found->second.taken <= kMinInterval)
    return found->second.usage;
  std::optional<uint64_t> system = sources_.system_busy_time();
  std::optional<uint64_t> process = sources_.process_time(pid);
  // The entry is left untouched, so the next good reading covers the whole gap.
  if (!system || !process)
    return found != entries_.end() ? found->second.usage : -1;
  if (found == entries_.end()) {
    entries_[pid] = Entry{now, *system, *process, -1};
    return -1;
  }
  Entry& e = found->second;
  // Unsigned subtraction would wrap to a huge number if a total went backwards, hence the zero.
  const uint64_t system_delta = *system > e.system ? *system - e.system : 0;
  const uint64_t process_delta = *process > e.process ? *process - e.process : 0;
  // A process that ended and whose id came back has smaller times: its reading starts over.
  if (*process < e.process)
    e.usage = -1;
  else if (system_delta > 0)
    e.usage = static_cast<int>(process_delta * 100 / system_delta);
  // If system time did not advance, the old usage stays. Otherwise 1000 process units over 4000
  // system units give 25.
  e.taken = now;
  e.system = *system;
  e.process = *process;
  return e.usage;
}

int ProcessCpuSampler::Usage(uint32_t pid) {
  if (pid == 0)
    return -1;
  for (int attempt = 1;; ++attempt) {
    int usage = Sample(pid);
    if (usage != -1 || attempt == kAttempts)
      return usage;
    // Sleeps without the mutex, so other threads can sample meanwhile; the wait is two sleeps at
    // most, about half a second.
    sources_.sleep(kMinInterval);
  }
}

ProcessCpuSampler& GetProcessCpuSampler() {
  // Never deleted, so threads still running at exit can go on using it.
  static ProcessCpuSampler* sampler = new ProcessCpuSampler(RealCpuSources());
  return *sampler;
}

MachineCpuUsage::MachineCpuUsage(CpuSources sources) : sources_(std::move(sources)) {}

int MachineCpuUsage::Read() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t idle = 0, kernel = 0, user = 0;
  if (!sources_.system_times(&idle, &kernel, &user))
    return -1;
  const uint64_t total = kernel + user;
  const uint64_t idle_delta = idle > idle_ ? idle - idle_ : 0;
  const uint64_t total_delta = total > total_ ? total - total_ : 0;
  idle_ = idle;
  total_ = total;
  // Also keeps the division below from dividing by zero.
  if (total_delta == 0)
    return 100;
  // (1 - idle / total) * 100 in whole numbers, so no rounding error moves the truncation.
  const uint64_t busy = total_delta > idle_delta ? total_delta - idle_delta : 0;
  return static_cast<int>(busy * 100 / total_delta);
}

MachineCpuUsage& GetMachineCpuUsage() {
  static MachineCpuUsage* usage = new MachineCpuUsage(RealCpuSources());
  return *usage;
}

}  // namespace feedback
