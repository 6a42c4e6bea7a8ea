#include "src/platform/event_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/testing/journal_files.h"

namespace platform {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;
constexpr std::chrono::milliseconds kThreeDays{259200000};

class EventLogTest : public ::testing::Test {
 protected:
  void UseJournalDirectory(const std::filesystem::path& dir) {
    std::ofstream(prefix_.path() / "system.json")
        << nlohmann::json{{"journal_directory", dir.string()}}.dump();
  }
  std::wstring Target(const char* name) const { return ToWindowsPath(prefix_.path() / name); }
  std::vector<nlohmann::json> Read(const char* name) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(prefix_.path() / name);
    for (std::string line; std::getline(in, line);)
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

  ScopedPrefixForTesting prefix_;
};

TEST_F(EventLogTest, SplitsTheJournalIntoApplicationAndSystemForTheLastThreeDays) {
  const auto now = system_clock::now();
  ASSERT_TRUE(testing::WriteJournal(
      prefix_.path() / "journal",
      {
          {now - hours(100), {{"MESSAGE", "too old"}, {"_TRANSPORT", "journal"}}},
          {now - hours(2),
           {{"MESSAGE", "service said"},
            {"_TRANSPORT", "stdout"},
            {"SYSLOG_IDENTIFIER", "sshd"},
            {"_PID", "42"},
            {"PRIORITY", "3"},
            {"_SYSTEMD_UNIT", "ssh.service"}}},
          {now - hours(1), {{"MESSAGE", "usb attached"}, {"_TRANSPORT", "kernel"}}},
          {now - hours(1), {{"MESSAGE", "Started x"}, {"_TRANSPORT", "journal"}, {"_PID", "1"}}},
          {now, {{"MESSAGE", "user app"}, {"_TRANSPORT", "syslog"}, {"_COMM", "app"}}},
      }));
  UseJournalDirectory(prefix_.path() / "journal");

  ASSERT_EQ(ExportEventLog(L"Application", kThreeDays, Target("Application.evtx")), 0u);
  ASSERT_EQ(ExportEventLog(L"System", kThreeDays, Target("System.evtx")), 0u);

  auto app = Read("Application.evtx");
  ASSERT_EQ(app.size(), 2u);
  EXPECT_EQ(app[0]["message"], "service said");
  EXPECT_EQ(app[0]["source"], "sshd");
  EXPECT_EQ(app[0]["pid"], 42);
  EXPECT_EQ(app[0]["priority"], 3);
  EXPECT_EQ(app[0]["unit"], "ssh.service");
  EXPECT_EQ(app[1]["message"], "user app");
  EXPECT_EQ(app[1]["source"], "app");
  EXPECT_FALSE(app[1].contains("priority"));
  auto sys = Read("System.evtx");
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0]["message"], "usb attached");
  EXPECT_EQ(sys[1]["message"], "Started x");
  EXPECT_EQ(sys[0]["time"].get<std::string>().size(), 27u);  // 2026-12-14T04:09:00.123456Z
}

TEST_F(EventLogTest, NoJournalAndUnknownChannelsFail) {
  std::filesystem::create_directories(prefix_.path() / "empty");
  UseJournalDirectory(prefix_.path() / "empty");
  EXPECT_EQ(ExportEventLog(L"Application", kThreeDays, Target("a.evtx")), kErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(prefix_.path() / "a.evtx"));
  UseJournalDirectory(prefix_.path() / "missing");
  EXPECT_EQ(ExportEventLog(L"System", kThreeDays, Target("s.evtx")), kErrorFileNotFound);
  EXPECT_EQ(ExportEventLog(L"Security", kThreeDays, Target("x.evtx")), kErrorEvtChannelNotFound);
}

}  // namespace
}  // namespace platform
