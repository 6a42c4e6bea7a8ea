/*
 * Exercises the desktop integration functions by calling them and reading the resulting registry
 * values and shell links back. The fixture holds a scoped test prefix and sets up the
 * ProductLocations singleton afresh before each test. It also clears the once-per-process source
 * flag, so tests do not depend on the order they run in.
 */
#include "src/common/base/desktop_integration.h"

#include <gtest/gtest.h>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/shell_link.h"

namespace base {
namespace {

using platform::Hive;

// The prefix is a member, so it is already in place when SetUp runs and lasts until the test is
// over.
class DesktopIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The singleton outlives a single test, hence the reset before Init.
    ProductLocations::Instance().ResetForTesting();
    ProductLocations::Instance().Init(L"Nimbrel");
    ResetInstallationSourceForTesting();
  }
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(DesktopIntegrationTest, UninstallEntryAndUrlProtocol) {
  EXPECT_TRUE(WriteUninstallEntry(L"Nimbrel", UninstallerPath(), UninstallerPath(), L"Pelivo",
                                  L"5.1.0.2", L"Zedmont Technology Co., Ltd."));
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";
  EXPECT_EQ(ReadRegText(Hive::kLocalMachine, key, L"DisplayName", L""), L"Pelivo");
  EXPECT_EQ(ReadRegText(Hive::kLocalMachine, key, L"UninstallString", L""),
            L"C:\\Program Files\\Zedmont\\Nimbrel\\Application\\Uninstall.exe");
  const std::wstring launcher = LauncherPath();
  EXPECT_TRUE(RegisterUrlProtocol(L"Nimbrel", L"Nimbrel class", launcher));
  // Reads with a lower-case key name what was registered with a capital, because registry key
  // names ignore case.
  EXPECT_EQ(ReadRegText(Hive::kClassesRoot, L"nimbrel", L"", L"x"), L"Nimbrel class");
  EXPECT_EQ(ReadRegText(Hive::kClassesRoot, L"Nimbrel\\shell\\open\\command", L"", L""),
            L"\"" + launcher + L"\" \"%1\"");
  EXPECT_EQ(ReadRegText(Hive::kClassesRoot, L"Nimbrel\\DefaultIcon", L"", L""), launcher + L",1");
  // HKCR is HKLM\Software\Classes.
  EXPECT_EQ(ReadRegText(Hive::kLocalMachine, L"Software\\Classes\\Nimbrel", L"URL Protocol", L""),
            launcher);
}

TEST_F(DesktopIntegrationTest, ShortcutsAndLastLnk) {
  // Must precede CreateShortcut, which takes the desktop name from the client type.
  ProductLocations::Instance().SetClientType(4);
  ASSERT_TRUE(CreateShortcut(kShortcutDesktop));
  std::wstring desktop = platform::GetKnownFolderPath(platform::KnownFolder::kDesktop);
  auto link = platform::LoadShellLink(desktop + L"\\Pelivo：小游戏盒子.lnk");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, LauncherPath());
  // The "from" value 2 is kShortcutDesktop, and the trailing space belongs to the expected text.
  EXPECT_EQ(link->arguments, L"--from \"2\" --launch-proc-name \"NimbrelStore.exe\" ");
  EXPECT_EQ(
      ReadRegText(Hive::kCurrentUser, L"SOFTWARE\\Zedmont\\Nimbrel\\Env\\Values", L"LastLnk", L""),
      L"Pelivo：小游戏盒子");
  // The client type is still 4 here, yet the Start menu link gets the general name.
  ASSERT_TRUE(CreateShortcut(kShortcutStartMenu));
  auto start =
      platform::LoadShellLink(platform::GetKnownFolderPath(platform::KnownFolder::kCommonPrograms) +
                              L"\\Pelivo-畅玩手机软件游戏.lnk");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->arguments, L"--from \"4\" --launch-proc-name \"NimbrelStore.exe\" ");
  EXPECT_EQ(ShortcutName(kShortcutDesktop, 1), L"Pelivo-畅玩手机软件游戏.lnk");
}

TEST_F(DesktopIntegrationTest, MarksSwitchesAndSources) {
  EXPECT_FALSE(TestMark(L"pcplv.sdk.desktop_link.mark"));
  SetMark(L"pcplv.sdk.desktop_link.mark");
  EXPECT_TRUE(TestMark(L"pcplv.sdk.desktop_link.mark"));
  WriteAutoStartSwitches(false);
  const std::wstring settings = ProductLocations::Instance().GetStoreSettingsKey();
  // The default of -1 tells a stored 0 from a missing value.
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, settings, L"NimbrelAutoStartSwitch", -1), 0);
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, settings, L"AppStoreAutoStartSwitch", -1), 0);
  // Nothing has written this switch, so the 1 is the reader's default.
  EXPECT_EQ(ReadPreDownloadSwitch(), 1);
  const std::wstring root = ProductLocations::Instance().root_key();
  // Starting from 4 shows that the source's bit is added and not stored over the old value: 4 | 1
  // = 5.
  WriteRegQword(Hive::kLocalMachine, root, L"OemCounter", 4);
  NoteInstallationSource("plv");
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, root, L"OemCounter", 0), 5);
  // Back to 0, so that a second pass would show up as 1; reading 0 afterwards proves the call
  // returned early.
  WriteRegQword(Hive::kLocalMachine, root, L"OemCounter", 0);
  NoteInstallationSource("plv");  // once per process
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, root, L"OemCounter", -1), 0);
}

}  // namespace
}  // namespace base
