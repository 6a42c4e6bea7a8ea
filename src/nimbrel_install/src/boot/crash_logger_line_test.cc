#include <gtest/gtest.h>

#include <string>

#include "src/nimbrel_install/src/boot/crash_logger_internal.h"

namespace nimbrel::internal {
namespace {

TEST(CrashLineTest, FormatsTheLoggersRecordLine) {
  CrashLineFields f;
  f.month = 5;
  f.day = 7;
  f.hour = 0;
  f.minute = 1;
  f.second = 2;
  f.millisecond = 42;
  f.pid = 4242;
  f.tid = 9876;
  f.code = 0xC0000005;
  f.address = 0x7ff6a0001000;
  char buf[256];
  const size_t len = FormatCrashLine(f, buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, len),
            "[05-07 00:01:02.042] [4242.9876][ExceptionHandler]: Crash!!!, exception code: "
            "3221225477, exception address: 0x7ff6a0001000\n");
  f.address = 0;
  EXPECT_NE(std::string(buf, FormatCrashLine(f, buf, sizeof(buf))).find("address: 0x0\n"),
            std::string::npos);
}

// A buffer too small for the line is filled and never overrun.
TEST(CrashLineTest, StopsAtTheEndOfTheBuffer) {
  CrashLineFields f;
  f.code = 0xFFFFFFFF;
  f.address = UINT64_MAX;
  char buf[40];
  buf[30] = '#';
  EXPECT_EQ(FormatCrashLine(f, buf, 30), 30u);
  EXPECT_EQ(buf[30], '#');
}

}  // namespace
}  // namespace nimbrel::internal
