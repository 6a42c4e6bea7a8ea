/*
 * Drives both samplers with a fake machine, so that elapsed time and processor times are exact and
 * no test really waits. FakeMachine hands out CpuSources whose functions read its fields; a test
 * changes the fields between calls and checks the percentage and, for Usage, the number of sleeps.
 */
#include "src/common/feedback/cpu_usage.h"

#include <gtest/gtest.h>

#include <map>

namespace feedback {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A machine whose clock moves only when asked to, and whose times the test sets. A sleep lasts
// a little longer than asked, as a real one does.
struct FakeMachine {
  // The odd 900 microseconds catch a clock cut to milliseconds: from 1000.9 ms a sleep leads to
  // 1250.96 ms, which would count as 1250 - 1000 = 250 and so as too soon.
  nanoseconds now{milliseconds(1000) + microseconds(900)};
  int sleeps = 0;
  uint64_t system = 0;
  std::map<uint32_t, uint64_t> process;
  bool readable = true;
  uint64_t idle = 0, kernel = 0, user = 0;

  // The functions capture this, so the machine must outlive the sampler and stay where it is.
  CpuSources Sources() {
    CpuSources s;
    s.now = [this] { return now; };
    s.sleep = [this](milliseconds d) {
      ++sleeps;
      now += d + microseconds(60);
    };
    s.system_busy_time = [this]() -> std::optional<uint64_t> {
      if (!readable)
        return std::nullopt;
      return system;
    };
    s.process_time = [this](uint32_t pid) -> std::optional<uint64_t> {
      auto it = process.find(pid);
      if (!readable || it == process.end())
        return std::nullopt;
      return it->second;
    };
    s.system_times = [this](uint64_t* i, uint64_t* k, uint64_t* u) {
      *i = idle;
      *k = kernel;
      *u = user;
      return readable;
    };
    return s;
  }
};

TEST(ProcessCpuSamplerTest, FirstSampleIsMinusOneThenTheShareOfTheMachine) {
  FakeMachine m;
  ProcessCpuSampler sampler(m.Sources());
  m.system = 10'000;
  m.process[7] = 500;
  EXPECT_EQ(sampler.Sample(7), -1);

  m.now += milliseconds(251);
  m.system += 4'000;
  m.process[7] += 1'000;
  // 1000 * 100 / 4000.
  EXPECT_EQ(sampler.Sample(7), 25);

  // Within 250 ms the previous value comes back and nothing is read.
  m.now += milliseconds(250);
  m.process[7] += 4'000;
  EXPECT_EQ(sampler.Sample(7), 25);

  m.now += milliseconds(1);
  m.system += 3'000;
  // The reading answered from memory did not move the stored totals, so the 4000 units added
  // before it are counted now. A result above 100 is not capped.
  EXPECT_EQ(sampler.Sample(7), 133);  // 4000 * 100 / 3000, truncated
  EXPECT_EQ(sampler.Sample(0), -1);
}

TEST(ProcessCpuSamplerTest, UsageRetriesAfterQuarterSecondSleepsAtMostThreeReadings) {
  struct Case {
    const char* what;
    bool readable;
    int expected;
    int sleeps;
  } cases[] = {
      // The second reading comes just over 250 ms later: it counts, one sleep is enough.
      {"new process", true, 50, 1},
      {"unreadable process", false, -1, 2},
  };
  for (const Case& c : cases) {
    FakeMachine m;
    m.readable = c.readable;
    m.process[9] = 0;
    CpuSources sources = m.Sources();
    // Copied before the member is replaced, so the wrapper calls the fake sleep and not itself.
    // Times then grow only during a sleep: 500 of 1000 units give 50.
    auto sleep = sources.sleep;
    sources.sleep = [&m, sleep](milliseconds d) {
      sleep(d);
      m.system += 1'000;
      m.process[9] += 500;
    };
    ProcessCpuSampler sampler(sources);
    EXPECT_EQ(sampler.Usage(9), c.expected) << c.what;
    EXPECT_EQ(m.sleeps, c.sleeps) << c.what;
  }
}

TEST(ProcessCpuSamplerTest, KnownProcessNeedsNoRetryAndPidZeroNoReading) {
  FakeMachine m;
  m.process[3] = 100;
  ProcessCpuSampler sampler(m.Sources());
  EXPECT_EQ(sampler.Sample(3), -1);
  m.now += milliseconds(1000);
  m.system = 1'000;
  m.process[3] = 200;
  // The entry from the first Sample is old enough, so one reading does: 100 * 100 / 1000 = 10.
  EXPECT_EQ(sampler.Usage(3), 10);
  EXPECT_EQ(sampler.Usage(0), -1);
  EXPECT_EQ(m.sleeps, 0);
}

TEST(MachineCpuUsageTest, SinceBootThenSinceThePreviousCall) {
  FakeMachine m;
  MachineCpuUsage usage(m.Sources());
  m.idle = 300;
  m.kernel = 700;  // idle included
  m.user = 300;
  // The stored totals start at zero: 1000 in all with 300 idle leaves 700 busy.
  EXPECT_EQ(usage.Read(), 70);
  m.idle += 50;
  m.kernel += 60;
  m.user += 40;
  // 100 more in all, 50 of it idle.
  EXPECT_EQ(usage.Read(), 50);
  EXPECT_EQ(usage.Read(), 100);  // no time passed
  m.idle += 1;
  m.kernel += 1;
  m.user += 2;
  EXPECT_EQ(usage.Read(), 66);  // 2/3, truncated
  m.readable = false;
  EXPECT_EQ(usage.Read(), -1);
}

}  // namespace
}  // namespace feedback
