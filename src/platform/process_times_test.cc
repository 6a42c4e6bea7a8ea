#include "src/platform/process_times.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "src/platform/paths.h"

namespace platform {
namespace {

TEST(ProcessTimesTest, ParsesProcStatAsWindowsSystemTimes) {
  // user nice system idle iowait irq softirq steal; at 100 ticks a second one tick is 100000.
  auto t = ParseProcStat("cpu  10 2 30 400 5 6 7 8 0 0\ncpu0 1 1 1 1 1 1 1 1 0 0\n", 100);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->user, 12u * 100000);
  EXPECT_EQ(t->idle, 405u * 100000);
  EXPECT_EQ(t->kernel, (30u + 6 + 7 + 405) * 100000);  // idle counts as kernel time
  EXPECT_FALSE(ParseProcStat("cpu0 1 2 3 4\n", 100));
  EXPECT_FALSE(ParseProcStat("cpu  1 2\n", 100));
}

TEST(ProcessTimesTest, ParsesPidStatWithAnAwkwardCommandName) {
  const std::string line =
      "77 (a) b (c) S 1 77 77 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 1 0 100 1000 10\n";
  auto t = ParseProcPidStat(line, 100);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->user, 25'000'000u);
  EXPECT_EQ(t->kernel, 5'000'000u);
  EXPECT_FALSE(ParseProcPidStat("77 (x) S 1 2", 100));
}

TEST(ProcessTimesTest, PrivateMemoryIsCleanPlusDirtyPrivatePages) {
  const char* rollup =
      "00400000-7ffd [rollup]\nRss: 900 kB\nShared_Clean: 100 kB\nPrivate_Clean: 20 kB\n"
      "Private_Dirty: 300 kB\nPrivate_Hugetlb: 0 kB\n";
  EXPECT_EQ(ParseSmapsRollup(rollup), 320u * 1024);
  EXPECT_FALSE(ParseSmapsRollup("Rss: 1 kB\n"));
}

TEST(ProcessTimesTest, ReadsThisProcess) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  auto sys = GetSystemTimes();
  ASSERT_TRUE(sys);
  EXPECT_GE(sys->kernel, sys->idle);
  ASSERT_TRUE(GetProcessTimes(pid));

  auto before = GetProcessPrivateBytes(pid);
  ASSERT_TRUE(before);
  // Fresh pages of our own: a block from malloc may reuse heap pages that were already resident.
  constexpr size_t kSize = 32 << 20;
  void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* block = static_cast<volatile char*>(map);
  for (size_t i = 0; i < kSize; i += 4096)
    block[i] = 1;
  auto after = GetProcessPrivateBytes(pid);
  munmap(map, kSize);
  ASSERT_TRUE(after);
  // The reading includes clean private pages (the program's own file pages), which the kernel
  // may drop between the two readings under memory pressure: a margin of a quarter.
  EXPECT_GE(*after, *before + kSize - kSize / 4);

  EXPECT_EQ(WindowsBaseName(GetProcessImagePath(pid)), L"platform_test");
  EXPECT_FALSE(GetProcessTimes(0));
  EXPECT_FALSE(GetProcessPrivateBytes(0));
}

}  // namespace
}  // namespace platform
