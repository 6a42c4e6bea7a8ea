// EvtExportLog through the Event Log API. Where the system implements it the file is written;
// where it does not, the Win32 error comes back and no file is left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/platform/event_log.h"
#include "src/platform/paths.h"
#include "src/platform/testing/win_test_util.h"

namespace platform {
namespace {

using testing::ScratchDir;
constexpr std::chrono::milliseconds kThreeDays{259200000};

TEST(EventLogWinTest, OnlyApplicationAndSystem) {
  ScratchDir dir(L"evtx");
  EXPECT_EQ(ExportEventLog(L"Security", kThreeDays, dir.File(L"Security.evtx")),
            kErrorEvtChannelNotFound);
  EXPECT_FALSE(PathExists(dir.File(L"Security.evtx")));
}

TEST(EventLogWinTest, ExportReplacesTheTargetOrReportsTheError) {
  ScratchDir dir(L"evtx");
  const std::wstring target = dir.File(L"Application.evtx");
  std::ofstream(std::filesystem::path(target)) << "old";
  const uint32_t rc = ExportEventLog(L"Application", kThreeDays, target);
  if (rc == 0) {
    // An .evtx file starts with "ElfFile".
    std::ifstream in(std::filesystem::path(target), std::ios::binary);
    char magic[8] = {};
    in.read(magic, 7);
    EXPECT_STREQ(magic, "ElfFile");
  } else {
    EXPECT_NE(rc, kErrorEvtChannelNotFound);
    EXPECT_FALSE(PathExists(target)) << "the old file was not removed";
  }
}

}  // namespace
}  // namespace platform
