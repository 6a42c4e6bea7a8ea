// kill -9 of the installer at each stage of a run, then a second run that must end in a correct
// install on the same machine; and a run on a machine whose registry files are damaged.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

const std::wstring kRoot = L"HKLM\\SOFTWARE\\Zedmont\\Nimbrel";
const std::wstring kApp = L"C:\\Program Files\\Zedmont\\Nimbrel\\Application";

struct KillPoint {
  const char* name;
  const char* log_line;    // the kill follows this line of the installer's log
  const char* slow_setup;  // component whose Setup.exe first waits, so the kill lands there
  bool stall_download;     // the archive server stalls mid-file
};

const KillPoint kKillPoints[] = {
    {"ListReceived", "request compinfo success", "", false},
    {"DownloadStarted", "start download store", "", true},
    {"InstallStarted", "set pre registery success", "", false},
    {"ExtractionDone", "extract file success", "store", false},
    {"SetupDone", "execute setup success", "box", false},
};

class KillScenario : public InstallScenario, public ::testing::WithParamInterface<KillPoint> {
 protected:
  // A setup that starts late; the rest of it is the demo's own.
  void SlowDownSetup(const std::string& name) {
    fs::path stage = StageComponent(name);
    fs::path setup = stage / "Setup.exe";
    std::string body = ReadFile(setup);
    body.insert(body.find('\n') + 1, "sleep 2\n");
    std::ofstream(setup, std::ios::trunc) << body;
    RepackComponent(name, stage);
  }

  // The killed installer's setup child lives on, as it would on Windows; let it end first so
  // the second run does not race with it.
  void WaitForOrphanedSetups() {
    const std::string drive = (prefix_.path() / "drive_c").string();
    for (int i = 0; i < 200; ++i) {
      bool busy = false;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        if (cmdline.find(drive) != std::string::npos &&
            cmdline.find("Setup.exe") != std::string::npos)
          busy = true;
      }
      if (!busy)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "a setup of the killed run did not end";
  }

  std::vector<fs::path> SqliteFiles() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_.path())) {
      if (!entry.is_regular_file() || entry.path().string().find("/work/") != std::string::npos)
        continue;
      char magic[16] = {};
      std::ifstream(entry.path(), std::ios::binary).read(magic, sizeof(magic));
      if (std::string(magic, sizeof(magic)) == std::string("SQLite format 3\0", 16))
        out.push_back(entry.path());
    }
    return out;
  }
};

TEST_P(KillScenario, SecondRunEndsInACorrectInstall) {
  const KillPoint& point = GetParam();
  if (*point.slow_setup)
    SlowDownSetup(point.slow_setup);
  if (point.stall_download) {
    WriteScenario({{{"path", "/files/store.7z"},
                    {"method", "GET"},
                    {"times", 64},
                    {"stall_after", 64 << 10},
                    {"stall_ms", 60000}}});
  }
  const pid_t first = StartInstaller({"--engine-type=1"});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForText(LogPath(), point.log_line, 60000)) << Log();
  if (point.stall_download) {
    // Data has landed in the partial file.
    const fs::path partial = Host(L"C:\\NimbrelData\\Component\\store.7z.teemo");
    for (int i = 0; i < 200 && !(fs::exists(partial) && fs::file_size(partial) > 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(first, SIGKILL);
  EXPECT_EQ(WaitInstaller(first), 128 + SIGKILL);
  WaitForOrphanedSetups();
  const std::string killed_log = Log();
  std::cout << "[" << point.name << "] last line before the kill: "
            << killed_log.substr(killed_log.rfind('\n', killed_log.size() - 2) + 1);

  WriteScenario(nlohmann::json::array());
  RunResult r = RunInstaller({"--engine-type=1"});
  ASSERT_EQ(r.exit_code, nimbrel::kExitSuccess) << r.output;
  EXPECT_THAT(Log(), HasSubstr("set post registery success"));

  // Registered.
  EXPECT_EQ(RegText(kRoot, L"Version"), L"5.1.0.2");
  EXPECT_EQ(RegText(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel",
                    L"UninstallString"),
            kApp + L"\\Uninstall.exe");
  EXPECT_EQ(RegText(L"HKCR\\Nimbrel\\shell\\open\\command", L""),
            L"\"" + kApp + L"\\NimbrelLauncher.exe\" \"%1\"");
  // Every component.
  for (const std::wstring& file :
       {kApp + L"\\5.1.0.2\\NimbrelStore.exe", kApp + L"\\5.1.0.2\\Nimbrel.exe",
        kApp + L"\\NimbrelLauncher.exe", kApp + L"\\Uninstall.exe",
        std::wstring(L"C:\\Program Files\\NimbrelBox\\README.txt"),
        std::wstring(L"C:\\Program Files\\Zedmont\\Nimbrel\\Image\\README.txt")}) {
    EXPECT_TRUE(fs::exists(Host(file))) << platform::WideToUtf8(file);
  }
  // No damaged database anywhere in the prefix.
  const std::vector<fs::path> databases = SqliteFiles();
  EXPECT_FALSE(databases.empty());
  for (const fs::path& db : databases) {
    auto check =
        testing_support::RunCommand("sqlite3 '" + db.string() + "' 'PRAGMA integrity_check'");
    EXPECT_EQ(check.exit_code, 0) << db;
    EXPECT_EQ(check.output, "ok\n") << db;
  }
}

// A registry hive that is no longer a database: set aside, named in the log, and the run goes on
// with a fresh hive instead of failing with 4 on every start.
TEST_F(InstallScenario, DamagedRegistryHiveIsSetAsideAndTheInstallSucceeds) {
  const fs::path hive = prefix_.path() / "registry" / "machine.db";
  fs::create_directories(hive.parent_path());
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::remove(hive.string() + suffix);
  std::ofstream(hive, std::ios::binary) << std::string(16384, '\x5a');
  RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, nimbrel::kExitSuccess) << r.output;
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("[registry] registry database " + hive.string() + " is damaged"));
  EXPECT_THAT(log, HasSubstr("moved it to " + hive.string() + ".damaged-"));
  EXPECT_EQ(RegText(kRoot, L"Version"), L"5.1.0.2");
  bool kept = false;
  for (const auto& e : fs::directory_iterator(hive.parent_path()))
    kept |= e.path().filename().string().rfind("machine.db.damaged-", 0) == 0;
  EXPECT_TRUE(kept);
}

INSTANTIATE_TEST_SUITE_P(EachStage,
                         KillScenario,
                         ::testing::ValuesIn(kKillPoints),
                         [](const auto& point) { return std::string(point.param.name); });

}  // namespace
}  // namespace e2e
