// The Windows installer under Wine, installing the demo product from the devserver over
// verified TLS, as a script on a Windows machine would run it.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "tests/e2e/wine_scenario.h"

namespace e2e {
namespace {

using namespace nimbrel;  // exit codes by name

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::string kRoot = "HKLM\\SOFTWARE\\Zedmont\\Nimbrel";
const std::string kApp = "C:\\Program Files\\Zedmont\\Nimbrel\\Application";
const std::string kLinkName = "Pelivo-畅玩手机软件游戏.lnk";

TEST_F(WineInstallScenario, SilentInstallRegistersTheProductAndASecondRunFindsItInstalled) {
  RunResult r = RunInstaller({"--engine-type=1"});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  // Files of all three components, where Windows keeps 64-bit programs.
  EXPECT_TRUE(fs::exists(Host(kApp + "\\5.1.0.2\\NimbrelStore.exe")));
  EXPECT_TRUE(fs::exists(Host(kApp + "\\5.1.0.2\\Nimbrel.exe")));
  EXPECT_TRUE(fs::exists(Host(kApp + "\\NimbrelLauncher.exe")));
  EXPECT_TRUE(fs::exists(Host("C:\\Program Files\\NimbrelBox\\README.txt")));
  EXPECT_TRUE(fs::exists(Host("C:\\Program Files\\Zedmont\\Nimbrel\\Image\\README.txt")));
  // Registration in Wine's registry, read back by its reg.exe.
  EXPECT_EQ(RegQuery(kRoot, "InstallPath"), "C:\\Program Files\\Zedmont\\Nimbrel");
  EXPECT_EQ(RegQuery(kRoot, "NimbrelData"), "C:\\NimbrelData");
  EXPECT_EQ(RegQuery(kRoot, "Version"), "5.1.0.2");
  EXPECT_EQ(RegQuery(kRoot + "\\Nimbrel", "Version"), "5.1.0.2");
  const std::string uninstall =
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";
  EXPECT_EQ(RegQuery(uninstall, "DisplayName"), "Pelivo");
  EXPECT_EQ(RegQuery(uninstall, "UninstallString"), kApp + "\\Uninstall.exe");
  EXPECT_EQ(RegQuery("HKCR\\Nimbrel\\shell\\open\\command", ""),
            "\"" + kApp + "\\NimbrelLauncher.exe\" \"%1\"");
  // The 64-bit view only: a 32-bit program would not see the product under WOW6432Node.
  EXPECT_EQ(RegQuery("HKLM\\SOFTWARE\\WOW6432Node\\Zedmont\\Nimbrel", "Version"), std::nullopt);
  // Shortcuts that Wine's shell follows to the launcher.
  const std::string desktop = "C:\\users\\" + user_ + "\\Desktop\\" + kLinkName;
  std::optional<std::string> link = ResolveLink(desktop);
  ASSERT_TRUE(link) << desktop;
  EXPECT_THAT(*link, HasSubstr(kApp + "\\NimbrelLauncher.exe|"));
  EXPECT_TRUE(
      ResolveLink("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\" + kLinkName));
  // The store was started through the nimbrel: protocol with the window-activation URL.
  EXPECT_TRUE(WaitForText(store_log_,
                          "nimbrel://client/windowActive?plv_downloader_channel_id=80000"
                          "&report_info=%7B%22source_id%22%3A1%7D&silent=0&client_type=-1",
                          20000))
      << StoreUrls();
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("request compinfo success"));
  EXPECT_THAT(log, HasSubstr("install comps success"));
  EXPECT_THAT(log, Not(HasSubstr("Crash!!!")));
  // Telemetry reached the collector and was decoded there.
  bool env_status = false;
  for (int i = 0; i < 100 && !env_status; ++i) {
    for (const auto& e : Events())
      env_status = env_status || e.value("event_code", "") == "env_status";
    if (!env_status)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(env_status) << "no env_status event decoded";

  // Second run: already installed, nothing downloaded.
  WaitForPrefixIdle();
  const int gets = CountRequests("/files/", "GET");
  RunResult again = RunInstaller({"--engine-type=1"});
  EXPECT_EQ(again.exit_code, kExitSuccess) << again.output;
  EXPECT_EQ(CountRequests("/files/", "GET"), gets);
}

TEST_F(WineInstallScenario, RunningStoreGetsTheUrlOverIpc) {
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  WaitForPrefixIdle();
  const std::string launched_before = StoreUrls();
  const fs::path running_log = work_ / "running-store.urls";
  const fs::path ready = work_ / "running-store.ready";
  pid_t store = StartWine(
      {Host(kApp + "\\5.1.0.2\\NimbrelStore.exe").string()}, "store.out",
      {"NIMBREL_FAKE_STORE_LOG=" + ZPath(running_log),
       "NIMBREL_FAKE_STORE_READY_FILE=" + ZPath(ready), "NIMBREL_FAKE_STORE_LINGER_MS=60000"});
  ASSERT_GT(store, 0);
  ASSERT_TRUE(WaitForText(ready, "", 20000)) << ReadFile(work_ / "store.out");
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_TRUE(WaitForText(running_log, "nimbrel://client/windowActive?", 10000));
  kill(store, SIGTERM);
  WaitExit(store);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(StoreUrls(), launched_before) << "a second store process was started";
}

TEST_F(WineInstallScenario, KilledMidDownloadThenRunAgainEndsInstalled) {
  // Every connection stalls after its first 64 KiB: the run is killed while it downloads.
  WriteScenario({{{"path", "/files/store.7z"},
                  {"method", "GET"},
                  {"times", 8},
                  {"stall_after", 64 << 10},
                  {"stall_ms", 60000}}});
  pid_t first = StartInstaller({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForText(LogPath(), "start download store", 60000)) << Log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(first, SIGKILL);
  WaitExit(first);
  WriteScenario(nlohmann::json::array());
  RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_EQ(RegQuery(kRoot, "Version"), "5.1.0.2");
  EXPECT_TRUE(fs::exists(Host(kApp + "\\5.1.0.2\\NimbrelStore.exe")));
}

// A component's program that runs while its setup must replace it: Windows refuses to replace
// a running program's file, and the installer must not call that a success.
TEST_F(WineInstallScenario, SetupThatCannotReplaceARunningProgramIsNoSuccess) {
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  WaitForPrefixIdle();
  const fs::path installed = Host(kApp + "\\5.1.0.2\\NimbrelStore.exe");
  pid_t store = StartWine({installed.string()}, "store.out",
                          {"NIMBREL_FAKE_STORE_READY_FILE=" + ZPath(work_ / "store.ready"),
                           "NIMBREL_FAKE_STORE_LINGER_MS=60000"});
  ASSERT_TRUE(WaitForText(work_ / "store.ready", "", 20000)) << ReadFile(work_ / "store.out");
  // A newer build of the same program, and an interrupted install to repair.
  fs::path stage = StageComponent("store");
  std::ofstream(stage / "NimbrelStore.exe", std::ios::app | std::ios::binary) << "new build";
  RepackComponent("store", stage);
  const std::string fresh = ReadFile(stage / "NimbrelStore.exe");
  ASSERT_EQ(RunWine({"reg", "delete", kRoot, "/v", "Version", "/f"}).exit_code, 0);

  RunResult r = RunInstaller({});
  RecordProperty("installer_exit_code", r.exit_code);
  const std::string on_disk = ReadFile(installed);
  if (r.exit_code == kExitSuccess)
    EXPECT_EQ(on_disk, fresh) << "success reported with the old program in place";
  else
    EXPECT_EQ(r.exit_code, kExitSetupFailed) << r.output;
  kill(store, SIGTERM);
  WaitExit(store);
}

// Windows compares paths without case: the registry naming the install folder in other letters
// names the same install, which the next run finds.
TEST_F(WineInstallScenario, InstallPathInOtherLettersNamesTheSameInstall) {
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  WaitForPrefixIdle();
  ASSERT_EQ(RunWine({"reg", "add", kRoot, "/v", "InstallPath", "/t", "REG_SZ", "/d",
                     "c:\\PROGRAM FILES\\zedmont\\NIMBREL", "/f"})
                .exit_code,
            0);
  const int gets = CountRequests("/files/", "GET");
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_EQ(CountRequests("/files/", "GET"), gets) << "the install was not found";
}

// TLS is verified under Wine too: without the deployment's CA the devserver is a stranger, and
// nothing is taken from it.
TEST_F(WineInstallScenario, ServerOfAnUnknownCaIsRefused) {
  nlohmann::json deployment = nlohmann::json::parse(ReadFile(work_ / "deployment.json"));
  deployment.erase("ca_bundle");
  std::ofstream(work_ / "deployment.json") << deployment.dump(2);
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitListRequestFailed) << r.output;
  EXPECT_THAT(Log(), Not(HasSubstr("request compinfo success")));
  EXPECT_EQ(CountRequests("/"), 0) << "a request got through an unverified connection";
  EXPECT_EQ(RegQuery(kRoot, "Version"), std::nullopt);
}

// Without a display (Wine with no X server) a window run says so, installs nothing and ends with
// the documented code, so that a script can tell it from a failed install.
TEST_F(WineInstallScenario, WindowRunWithoutADisplaySaysSoAndEnds) {
  fs::remove(work_ / "window.out");
  RunResult r;
  r.exit_code = WaitExit(StartWine({installer_.string()}, "window.out"));
  r.output = ReadFile(work_ / "window.out");
  EXPECT_EQ(r.exit_code, kExitFrontEndUnavailable) << r.output;
  EXPECT_THAT(r.output, HasSubstr("no display is available for the installer window; "
                                  "--mode=2 installs silently"));
  EXPECT_EQ(CountRequests("/files/"), 0);
  EXPECT_EQ(RegQuery(kRoot, "Version"), std::nullopt);
}

}  // namespace
}  // namespace e2e
