/*
 * Runs the installer from start to finish and judges it from outside: by exit code, files on disk,
 * registry values, log text, URLs passed to the store and requests the server received. Tests that
 * need a special archive, component list or cache prepare it before RunInstaller, because the run
 * reads them as it goes. Request counts add up over the runs of a test, so tests with two runs
 * save the counts in between and compare afterwards. Failure tests also look for leftovers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "src/kits/sevenzip/testing/archive_fixtures.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/paths.h"
#include "src/platform/shell_link.h"
#include "src/platform/text.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using namespace nimbrel;  // exit codes by name

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::wstring kRoot = L"HKLM\\SOFTWARE\\Zedmont\\Nimbrel";
const std::wstring kApp = L"C:\\Program Files\\Zedmont\\Nimbrel\\Application";

TEST_F(InstallScenario, SilentInstallSucceedsAndSecondRunFindsItInstalled) {
  RunResult r = RunInstaller({"--engine-type=1"});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  // Files of all three components.
  EXPECT_TRUE(fs::exists(Host(kApp + L"\\5.1.0.2\\NimbrelStore.exe")));
  EXPECT_TRUE(fs::exists(Host(kApp + L"\\5.1.0.2\\Nimbrel.exe")));
  EXPECT_TRUE(fs::exists(Host(kApp + L"\\NimbrelLauncher.exe")));
  EXPECT_TRUE(fs::exists(Host(L"C:\\Program Files\\NimbrelBox\\README.txt")));
  EXPECT_TRUE(fs::exists(Host(L"C:\\Program Files\\Zedmont\\Nimbrel\\Image\\README.txt")));
  // Registration.
  EXPECT_EQ(RegText(kRoot, L"InstallPath"), L"C:\\Program Files\\Zedmont\\Nimbrel");
  EXPECT_EQ(RegText(kRoot, L"NimbrelData"), L"C:\\NimbrelData");
  EXPECT_EQ(RegText(kRoot, L"Version"), L"5.1.0.2");
  EXPECT_EQ(RegText(kRoot + L"\\Nimbrel", L"Version"), L"5.1.0.2");
  const std::wstring uninstall =
      L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";
  EXPECT_EQ(RegText(uninstall, L"DisplayName"), L"Pelivo");
  EXPECT_EQ(RegText(uninstall, L"UninstallString"), kApp + L"\\Uninstall.exe");
  // The empty value name reads the key's default value, where Windows looks up the open command.
  // The quotes keep the path whole despite the space in "Program Files", and %1 receives the
  // opened URL.
  EXPECT_EQ(RegText(L"HKCR\\Nimbrel\\shell\\open\\command", L""),
            L"\"" + kApp + L"\\NimbrelLauncher.exe\" \"%1\"");
  // Shortcuts.
  auto desktop =
      platform::LoadShellLink(platform::GetKnownFolderPath(platform::KnownFolder::kDesktop) +
                              L"\\Pelivo-畅玩手机软件游戏.lnk");
  // Has to be an ASSERT: the next line dereferences the result, which is empty if the link could
  // not be loaded.
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->target, kApp + L"\\NimbrelLauncher.exe");
  EXPECT_TRUE(fs::exists(Host(platform::GetKnownFolderPath(platform::KnownFolder::kCommonPrograms) +
                              L"\\Pelivo-畅玩手机软件游戏.lnk")));
  // The store was started with the window-activation URL.
  EXPECT_THAT(StoreUrls(),
              HasSubstr("nimbrel://client/windowActive?plv_downloader_channel_id=80000"
                        "&report_info=%7B%22source_id%22%3A1%7D&silent=0&client_type=-1"));
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("request compinfo success"));
  // A clean run takes no exceptional path.
  EXPECT_THAT(log, Not(HasSubstr("Crash!!!")));
  EXPECT_THAT(log, HasSubstr("install comps success"));
  // Every thread the run started has ended before the process does: the main thread and the
  // log's writer are left.
  EXPECT_THAT(log, HasSubstr("threads at exit: 2\n"));
  // Gives the comparison after the second run its meaning: without a download here, 0 would equal
  // 0 and prove nothing.
  EXPECT_EQ(CountRequests("/files/", "GET") > 0, true);

  // Second run: already installed, nothing downloaded, the store launched again.
  int gets = CountRequests("/files/", "GET");
  int lists = CountRequests("/v3/pcplv_client_update");
  RunResult again = RunInstaller({"--engine-type=1"});
  EXPECT_EQ(again.exit_code, kExitSuccess) << again.output;
  EXPECT_EQ(CountRequests("/files/", "GET"), gets);
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), lists);
}

TEST_F(InstallScenario, EngineTypeZeroInstallsOnlyTheStore) {
  RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_FALSE(fs::exists(Host(L"C:\\Program Files\\NimbrelBox\\README.txt")));
  // The run succeeds without any request for the box archive, so the component was left out before
  // downloading, not merely at setup.
  EXPECT_EQ(CountRequests("/files/box.7z"), 0);
  EXPECT_EQ(RegText(kRoot, L"Version"), L"5.1.0.2");
}

TEST_F(InstallScenario, ValidArchivesInTheCacheAreNotDownloadedAgain) {
  fs::path component_dir = Host(L"C:\\NimbrelData\\Component");
  // No run has created the cache folder yet, and copy_file throws if the target folder is missing.
  fs::create_directories(component_dir);
  // All three archives are needed, since engine type 1 installs all three components; one left out
  // would be requested and break the zero count below.
  for (const char* name : {"store.7z", "box.7z", "image.7z"}) {
    fs::copy_file(server_ / "files" / name, component_dir / name);
  }
  RunResult r = RunInstaller({"--engine-type=1"});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_EQ(CountRequests("/files/"), 0);
  EXPECT_THAT(Log(), HasSubstr("store.7z already download md5 "));
}

// A failed run removes the product's key. The environment probes may write their machine facts
// (disk type, graphics) under it again afterwards, so look for what the install wrote.
void ExpectInstallKeysRemoved(const InstallScenario& s, const std::wstring& root) {
  for (const wchar_t* name : {L"InstallPath", L"NimbrelData", L"Version"}) {
    EXPECT_EQ(s.RegText(root, name), L"<missing>") << platform::WideToUtf8(name);
  }
  EXPECT_FALSE(s.RegKeyExists(root + L"\\Nimbrel"));
}

TEST_F(InstallScenario, Md5MismatchEndsWithSeven) {
  nlohmann::json list = ComponentList();
  // Entry 0 has to be a component that a run without flags downloads, otherwise the wrong checksum
  // is never compared.
  list["data"]["components"][0]["md5"] = "00000000000000000000000000000000";
  WriteComponentList(list);
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitMd5Mismatch);
  EXPECT_THAT(Log(), HasSubstr("compare md5 fail, local md5 "));
  ExpectInstallKeysRemoved(*this, kRoot);
}

TEST_F(InstallScenario, FailingSetupEndsWithThreeAndRemovesTheKeys) {
  fs::path stage = StageComponent("store");
  // A POSIX exit status has 8 bits: 1603 would arrive as 67, so the setup fails with 123.
  std::ofstream(stage / "Setup.exe") << "#!/usr/bin/env bash\nexit 123\n";
  // The temporary stream above closes at the end of its statement, so the script is fully written
  // by now. The add option keeps the existing permission bits and only adds the owner's, including
  // execute.
  fs::permissions(stage / "Setup.exe", fs::perms::owner_all, fs::perm_options::add);
  // Comes after the edits: the installer gets the server's archive and never sees the stage
  // folder.
  RepackComponent("store", stage);
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSetupFailed);
  // The setup's own code appears only in the log; the installer's exit code is kExitSetupFailed
  // whatever the setup returned.
  EXPECT_THAT(Log(), HasSubstr("execute setup fail, code: 123"));
  EXPECT_THAT(Log(), HasSubstr("install comps fail"));
  ExpectInstallKeysRemoved(*this, kRoot);
  // No shortcut points at a launcher that was never installed.
  EXPECT_FALSE(fs::exists(Host(platform::GetKnownFolderPath(platform::KnownFolder::kDesktop) +
                               L"\\Pelivo-畅玩手机软件游戏.lnk")));
  EXPECT_FALSE(
      fs::exists(Host(platform::GetKnownFolderPath(platform::KnownFolder::kCommonPrograms) +
                      L"\\Pelivo-畅玩手机软件游戏.lnk")));
}

TEST_F(InstallScenario, MissingStoreFileEndsWithNine) {
  fs::path stage = StageComponent("store");
  // fs::remove returns false without an error for a missing file, so a wrong path here would show
  // up only as an unexpected exit code below.
  fs::remove(stage / "resources" / "icon" / "apk.ico");
  RepackComponent("store", stage);
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitFileMissing);
  EXPECT_THAT(Log(), HasSubstr("file not found, "));
  // Checked apart from the message's start, so the test does not depend on the folder printed
  // between them.
  EXPECT_THAT(Log(), HasSubstr("apk.ico"));
}

TEST_F(InstallScenario, ZipSlipArchiveIsRefused) {
  // An entry whose name climbs out of the unpack folder.
  using Kind = sevenzip::testing::RawEntry::Kind;
  fs::remove(server_ / "files" / "store.7z");
  sevenzip::testing::WriteRaw7z(
      server_ / "files" / "store.7z",
      {{Kind::kFile, "Setup.exe", "#!/bin/sh\n"}, {Kind::kFile, "../evil.txt", "outside"}});
  // The archive was replaced directly, so its list entry must follow; with a stale checksum the
  // run would end at the md5 comparison and never reach unpacking.
  UpdateComponentEntry("store");
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitUnpackFailed);
  EXPECT_THAT(Log(), HasSubstr("extract file fail, error code: "));
  EXPECT_THAT(Log(), HasSubstr("install comps fail"));
  EXPECT_FALSE(fs::exists(Host(L"C:\\NimbrelData\\evil.txt")));
}

TEST_F(InstallScenario, UnsafeComponentNameMakesTheListUnusable) {
  nlohmann::json list = ComponentList();
  list["data"]["components"][0]["name"] = "../x";
  WriteComponentList(list);
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitListUnusable);
  // Cached archives are stored as Component\<name>.7z, so the name "../x" would give
  // Component\..\x.7z, which is C:\NimbrelData\x.7z.
  EXPECT_FALSE(fs::exists(Host(L"C:\\NimbrelData\\x.7z")));
}

TEST_F(InstallScenario, DownloadOnlyThenInstallOnlyThroughTheCache) {
  RunResult download = RunInstaller({"--install-action=1", "--sdk-product=demo"});
  ASSERT_EQ(download.exit_code, kExitSuccess) << download.output;
  EXPECT_TRUE(fs::exists(Host(L"C:\\NimbrelData\\Component\\store.7z")));
  // Looks at the subkey, not at kRoot, because the environment probes may write under kRoot even
  // when nothing is installed.
  EXPECT_FALSE(RegKeyExists(kRoot + L"\\Nimbrel"));
  int lists = CountRequests("/v3/pcplv_client_update");
  int gets = CountRequests("/files/");
  RunResult install = RunInstaller({"--install-action=2", "--sdk-product=demo"});
  ASSERT_EQ(install.exit_code, kExitSuccess) << install.output;
  // An unchanged count shows that the component list, like the archives, was not requested again:
  // the second run lives on what the first one left.
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), lists);
  EXPECT_EQ(CountRequests("/files/"), gets);
  EXPECT_EQ(RegText(kRoot, L"Version"), L"5.1.0.2");
}

TEST_F(InstallScenario, InstallOnlyWithoutCacheFails) {
  RunResult r = RunInstaller({"--install-action=2"});
  EXPECT_EQ(r.exit_code, kExitStageFailed);
  // Matching the bare scheme covers every store URL, so the store must not have been started for
  // any purpose.
  EXPECT_THAT(StoreUrls(), Not(HasSubstr("nimbrel://")));
  EXPECT_THAT(Log(), HasSubstr("request compinfo fail"));
}

}  // namespace
}  // namespace e2e
