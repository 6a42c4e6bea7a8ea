/*
 * Checks the line format, the on/off switch and the rotation, with logs that write to a temporary
 * directory. Entries reach the file on another thread, so the tests read it only after a flush or
 * after the log is destroyed.
 */
#include "pharox_sdk/src/report/utils/log/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace pharox {
namespace {

using testing_support::ReadFileText;

namespace fs = std::filesystem;

TEST(SdkLogTest, LineFormat) {
  const std::string line = SdkLog::FormatLine(2, "/src/a/transport_mgr.cc", "Stop", 42, 77, "msg");
  // The time is matched by shape only, since it comes from the system clock.
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3} \[tid=77\]\[Warn\]\[transport_mgr\.cc:Stop@:42\] msg\n)")))
      << line;
  EXPECT_NE(SdkLog::FormatLine(0, "f", "g", 1, 1, "").find("[Info]"), std::string::npos);
  EXPECT_NE(SdkLog::FormatLine(3, "f", "g", 1, 1, "").find("[Error]"), std::string::npos);
}

TEST(SdkLogTest, WritesOnlyWhenEnabledAndEndsTheFile) {
  platform::ScopedPrefixForTesting prefix;
  const fs::path file = prefix.path() / "pharox_report.log";
  {
    SdkLog log(file);
    log.Write(1, __FILE__, "F", 1, "dropped");
    log.FlushForTesting();
    // A dropped entry does not start the writer, which is what creates the file.
    EXPECT_FALSE(fs::exists(file));
    log.SetEnabled(true);
    log.Write(1, __FILE__, "F", 2, "kept");
    log.FlushForTesting();
  }
  const std::string text = ReadFileText(file);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  const size_t start = text.find("Start...");
  const size_t kept = text.find("kept");
  // Searched with the preceding line break, so the closing entry must stand on its own line.
  const size_t end = text.find("\n End...\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(kept, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(start, kept);
  EXPECT_LT(kept, end);
}

TEST(SdkLogTest, RotatesPastEightMebibytes) {
  platform::ScopedPrefixForTesting prefix;
  const fs::path file = prefix.path() / "pharox_report.log";
  fs::path backup = file;
  backup += ".bak";
  // Must be replaced by the rotation; the size check below would fail on this short text.
  std::ofstream(backup) << "old backup";
  SdkLog log(file);
  log.SetEnabled(true);
  const std::string chunk(64 * 1024, 'x');
  // Writes 129 chunks of 65536 bytes. 128 of them already equal the limit, and the line heads push
  // the file past it.
  for (uint64_t written = 0; written <= kSdkLogRotateBytes; written += chunk.size()) {
    log.Write(1, __FILE__, "F", 1, chunk);
  }
  log.FlushForTesting();
  // Lands in the new file, which holds at most one leftover chunk.
  log.Write(1, __FILE__, "F", 1, "after rotation");
  log.FlushForTesting();
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_GT(fs::file_size(backup), kSdkLogRotateBytes);
  EXPECT_LT(fs::file_size(file), kSdkLogRotateBytes);
  EXPECT_NE(ReadFileText(file).find("after rotation"), std::string::npos);
}

}  // namespace
}  // namespace pharox
