#include "src/nimbrel_install/src/boot/crash_logger.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

volatile bool g_stop_recursing = false;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[1024];
  frame[depth % sizeof(frame)] = static_cast<char>(depth);
  if (g_stop_recursing)
    return frame[0];
  return Recurse(depth + 1) + frame[depth % sizeof(frame)];
}

// A stack overflow on a thread other than the main one used to end the process without a line:
// only the main thread had an alternate stack to run the handler on.
TEST(CrashLoggerTest, StackOverflowOnAnotherThreadWritesALine) {
  platform::ScopedPrefixForTesting prefix;
  const std::filesystem::path log = prefix.path() / "overflow.log";
  EXPECT_EXIT(
      {
        InstallCrashLogger(log);
        std::thread([] { Recurse(0); }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_THAT(testing_support::ReadFileText(log),
              ::testing::HasSubstr("[ExceptionHandler]: Crash!!!, exception code: 3221225477, "
                                   "exception address: 0x"));
}

}  // namespace
}  // namespace nimbrel
