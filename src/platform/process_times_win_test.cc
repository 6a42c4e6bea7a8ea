// Processor times and private memory of this process through the real API.
#include <windows.h>

#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/process_times.h"

namespace platform {
namespace {

TEST(ProcessTimesWinTest, ReadsThisProcess) {
  const uint32_t pid = ::GetCurrentProcessId();
  auto sys = GetSystemTimes();
  ASSERT_TRUE(sys);
  EXPECT_GE(sys->kernel, sys->idle);

  // Some work of our own shows as user time.
  auto before_times = GetProcessTimes(pid);
  ASSERT_TRUE(before_times);
  volatile uint64_t sink = 0;
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < 300)
    sink = sink + 1;
  auto after_times = GetProcessTimes(pid);
  ASSERT_TRUE(after_times);
  EXPECT_GT(after_times->user + after_times->kernel, before_times->user + before_times->kernel);

  auto before = GetProcessPrivateBytes(pid);
  ASSERT_TRUE(before);
  constexpr size_t kSize = 32 << 20;
  void* block = VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  auto after = GetProcessPrivateBytes(pid);
  VirtualFree(block, 0, MEM_RELEASE);
  ASSERT_TRUE(after);
  // Committed private memory counts whether or not it was touched.
  EXPECT_GE(*after, *before + kSize);

  EXPECT_EQ(WindowsBaseName(GetProcessImagePath(pid)), WindowsBaseName(GetModuleFileNameW()));
  EXPECT_FALSE(GetProcessTimes(0));
  EXPECT_FALSE(GetProcessPrivateBytes(0));
  EXPECT_TRUE(GetProcessImagePath(0).empty());
}

}  // namespace
}  // namespace platform
