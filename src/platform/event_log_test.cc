/*
 * Exports journals written by the tests and compares the resulting JSON lines with what went in,
 * or with journalctl's own output. A test first writes journal files into a folder under its
 * scoped prefix, then names that folder in system.json, and only then calls ExportEventLog, which
 * looks the folder up there when it opens the journal. The exported file is read back as one JSON
 * object per line. Entries are dated relative to the current time, because the export measures age
 * from its own reading of the clock.
 */
#include "src/platform/event_log.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/testing/journal_files.h"
#include "src/testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;
using testing::JournalEntry;
// 3 * 24 * 3600 * 1000 ms, that is 72 hours.
constexpr std::chrono::milliseconds kThreeDays{259200000};

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    me_ = std::to_string(getuid());
    // Needs only to differ from this user's uid; no such account has to exist.
    other_ = std::to_string(getuid() + 1000);
  }
  void UseJournalDirectory(const fs::path& dir) {
    // The temporary stream closes at the end of the statement, so the setting is on disk before an
    // export reads it. Each call replaces the whole file.
    std::ofstream(prefix_.path() / "system.json")
        << nlohmann::json{{"journal_directory", dir.string()}}.dump();
  }
  // ExportEventLog takes a Windows path and maps it back to the host, while Read opens the host
  // path directly.
  std::wstring Target(const char* name) const { return ToWindowsPath(prefix_.path() / name); }
  std::vector<nlohmann::json> Read(const char* name) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(prefix_.path() / name);
    for (std::string line; std::getline(in, line);)
      out.push_back(nlohmann::json::parse(line));
    // A line that is not valid JSON makes parse throw, which fails the test.
    return out;
  }
  static std::vector<std::string> Messages(const std::vector<nlohmann::json>& entries) {
    std::vector<std::string> out;
    for (const nlohmann::json& e : entries)
      out.push_back(e.value("MESSAGE", "?"));
    return out;
  }
  JournalEntry Entry(system_clock::time_point t,
                     const std::string& message,
                     const std::string& uid,
                     const std::string& transport = "journal") const {
    return {t, {{"MESSAGE", message}, {"_TRANSPORT", transport}, {"_UID", uid}, {"_PID", "42"}}};
  }

  // A shared machine: this user's session, another user's, root's services and the kernel, as
  // journald splits them into files.
  void WriteSharedMachine(const fs::path& dir) {
    const auto now = system_clock::now();
    // Only "usb attached" passes both filters of the System channel: the other kernel entry is 100
    // hours old, past the 72-hour limit, and the rest have another transport.
    ASSERT_TRUE(testing::WriteJournal(
        dir,
        {
            Entry(now - hours(100), "kernel too old", "0", "kernel"),
            Entry(now - hours(3), "sshd: Accepted password for other", "0", "syslog"),
            Entry(now - hours(2), "sudo: other : COMMAND=/bin/cat /etc/shadow", "0", "syslog"),
            Entry(now - hours(1), "usb attached", "0", "kernel"),
            Entry(now - hours(1), "Started Session 3 of User other", "0"),
        },
        "system.journal"));
    // The transports differ on purpose: Application selects by _UID, so stdout and syslog entries
    // both count.
    ASSERT_TRUE(testing::WriteJournal(dir,
                                      {
                                          Entry(now - hours(100), "mine too old", me_),
                                          Entry(now - hours(2), "my editor", me_, "stdout"),
                                          Entry(now, "my shell", me_, "syslog"),
                                      },
                                      "user-" + me_ + ".journal"));
    ASSERT_TRUE(testing::WriteJournal(dir, {Entry(now - hours(1), "other's mail", other_)},
                                      "user-" + other_ + ".journal"));
  }

  ScopedPrefixForTesting prefix_;
  std::string me_;
  std::string other_;
};

TEST_F(EventLogTest, ApplicationIsTheUsersOwnAndSystemTheKernelsForTheLastThreeDays) {
  WriteSharedMachine(prefix_.path() / "journal");
  UseJournalDirectory(prefix_.path() / "journal");

  ASSERT_EQ(ExportEventLog(L"Application", kThreeDays, Target("Application.evtx")), 0u);
  ASSERT_EQ(ExportEventLog(L"System", kThreeDays, Target("System.evtx")), 0u);

  const auto app = Read("Application.evtx");
  EXPECT_EQ(Messages(app), (std::vector<std::string>{"my editor", "my shell"}));
  // The messages alone would not show whose entries they are; this checks the owner field itself.
  for (const nlohmann::json& e : app)
    EXPECT_EQ(e["_UID"], me_) << e.dump();
  EXPECT_EQ(Messages(Read("System.evtx")), std::vector<std::string>{"usb attached"});
}

// The lines are journalctl's own JSON form of the same entries, odd fields included.
TEST_F(EventLogTest, LinesAreWhatJournalctlWritesAsJson) {
  const auto now = system_clock::now();
  JournalEntry odd = Entry(now - hours(1), "odd", me_);
  // The length 5 keeps the bytes after the embedded NUL. The literal is split because "\x01b"
  // would be read as one hex escape.
  odd.fields.push_back({"BINARY", std::string("a\x01"
                                              "b\0c",
                                              5)});
  odd.fields.push_back({"MULTILINE", "one\ntwo\tthree"});
  // Beyond the 4096-byte threshold, so the value is exported as null.
  odd.fields.push_back({"LONG", std::string(5000, 'x')});
  odd.fields.push_back({"REPEATED", "first"});
  odd.fields.push_back({"REPEATED", "second"});
  odd.fields.push_back({"UTF8", "安装器"});
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so this becomes an array of
  // bytes.
  odd.fields.push_back({"BAD_UTF8", "\xC3\x28"});
  const fs::path dir = prefix_.path() / "journal";
  ASSERT_TRUE(
      testing::WriteJournal(dir, {odd, Entry(now, "plain", me_)}, "user-" + me_ + ".journal"));
  UseJournalDirectory(dir);

  ASSERT_EQ(ExportEventLog(L"Application", kThreeDays, Target("Application.evtx")), 0u);

  // The same folder and the same _UID match as the export uses, so both sides select the same
  // entries.
  const auto r = testing_support::RunCommandStdout("journalctl --no-pager -o json --user -D '" +
                                                   dir.string() + "' _UID=" + me_);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<nlohmann::json> expected;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    expected.push_back(nlohmann::json::parse(line));
  const auto app = Read("Application.evtx");
  ASSERT_EQ(app.size(), 2u);
  // Objects compare by key and value, so the order of fields within a line does not matter; the
  // order of entries does.
  EXPECT_EQ(app, expected);
  EXPECT_TRUE(app[0]["LONG"].is_null());
  EXPECT_EQ(app[0]["REPEATED"], nlohmann::json::array({"first", "second"}));
  EXPECT_EQ(app[0]["BINARY"], nlohmann::json::array({97, 1, 98, 0, 99}));
}

// Over the byte bound the newest entries are kept, still oldest first.
TEST_F(EventLogTest, ABoundKeepsTheNewestEntries) {
  const auto now = system_clock::now();
  std::vector<JournalEntry> entries;
  // Entry 0 is ten minutes old and entry 9 one minute, so a higher number means newer.
  for (int i = 0; i < 10; ++i)
    entries.push_back(Entry(now - std::chrono::minutes(10 - i), "entry " + std::to_string(i), me_));
  const fs::path dir = prefix_.path() / "journal";
  ASSERT_TRUE(testing::WriteJournal(dir, entries, "user-" + me_ + ".journal"));
  UseJournalDirectory(dir);
  ASSERT_EQ(ExportEventLog(L"Application", kThreeDays, Target("all.evtx")), 0u);
  std::vector<uint64_t> sizes;
  std::ifstream in(prefix_.path() / "all.evtx");
  // getline drops the line feed, which the export counts towards max_bytes; hence the + 1.
  for (std::string line; std::getline(in, line);)
    sizes.push_back(line.size() + 1);
  ASSERT_EQ(sizes.size(), 10u);

  const uint64_t three = sizes[7] + sizes[8] + sizes[9];
  // One spare byte is too little for entry 6, so the export stops at three entries and leaves the
  // byte unused.
  ASSERT_EQ(ExportEventLog(L"Application", kThreeDays, Target("three.evtx"), three + 1), 0u);
  EXPECT_EQ(Messages(Read("three.evtx")),
            (std::vector<std::string>{"entry 7", "entry 8", "entry 9"}));
  EXPECT_EQ(fs::file_size(prefix_.path() / "three.evtx"), three);
  // One byte short of the newest entry: nothing fits, yet the call succeeds and leaves an empty
  // file.
  ASSERT_EQ(ExportEventLog(L"Application", kThreeDays, Target("none.evtx"), sizes[9] - 1), 0u);
  EXPECT_EQ(fs::file_size(prefix_.path() / "none.evtx"), 0u);
}

TEST_F(EventLogTest, NoJournalAndUnknownChannelsFail) {
  fs::create_directories(prefix_.path() / "empty");
  UseJournalDirectory(prefix_.path() / "empty");
  EXPECT_EQ(ExportEventLog(L"Application", kThreeDays, Target("a.evtx")), kErrorFileNotFound);
  // The journal is opened before the target, so a missing journal creates no file.
  EXPECT_FALSE(fs::exists(prefix_.path() / "a.evtx"));
  UseJournalDirectory(prefix_.path() / "missing");
  EXPECT_EQ(ExportEventLog(L"System", kThreeDays, Target("s.evtx")), kErrorFileNotFound);
  // The channel name is checked first, so this error wins although the journal folder is still
  // missing.
  EXPECT_EQ(ExportEventLog(L"Security", kThreeDays, Target("x.evtx")), kErrorEvtChannelNotFound);
}

}  // namespace
}  // namespace platform
