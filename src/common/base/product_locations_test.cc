/*
 * Exercises ProductLocations against a registry and folders set up by a test prefix, from an empty
 * machine to a finished install. The object under test is a process-wide singleton, so the fixture
 * resets and initialises it around each test. Tests that need a second answer from IsInstalled
 * must do the same in between, since the first answer is kept. Two helpers write the traces of the
 * store's setup and of the product's registration separately, so that a test can leave an install
 * half done.
 */
#include "src/common/base/product_locations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/common/base/registry_values.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace base {
namespace {

using platform::Hive;

class ProductLocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init does nothing on an object already initialised, so without the reset it would keep the
    // folders worked out in an earlier test.
    loc().ResetForTesting();
    loc().Init(L"Nimbrel");
  }
  void TearDown() override { loc().ResetForTesting(); }
  static ProductLocations& loc() { return ProductLocations::Instance(); }
  // As a member it is constructed before SetUp and destroyed after TearDown, so Init and the final
  // reset both run while the prefix exists.
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(ProductLocationsTest, FreshMachine) {
  EXPECT_EQ(loc().root_key(), L"SOFTWARE\\Zedmont\\Nimbrel");
  EXPECT_EQ(loc().GetInstallPath(), L"C:\\Program Files\\Zedmont\\Nimbrel");
  // The getter itself creates the folder; nothing else in this test does.
  EXPECT_TRUE(platform::IsDirectory(loc().GetInstallPath()));
  EXPECT_EQ(loc().GetDataPath(), L"C:\\NimbrelData");
  EXPECT_EQ(loc().GetComponentVersion(kComponentStore), L"1.0.0.0");
  // No store version is stored, so the answer is false before the program files are looked for.
  EXPECT_FALSE(loc().IsInstalled());
  EXPECT_EQ(loc().GetChannelId(), 2000u);
  EXPECT_EQ(loc().GetClientType(), -1);
  EXPECT_FALSE(loc().IsApiDebugMode());
  EXPECT_EQ(loc().GetStoreLaunchTime(), 0);
}

TEST_F(ProductLocationsTest, KeysAndFolders) {
  EXPECT_EQ(loc().GetRegistryKey(0), L"SOFTWARE\\Zedmont\\Nimbrel");
  EXPECT_EQ(loc().GetRegistryKey(1), L"SOFTWARE\\Zedmont\\Nimbrel\\Nimbrel");
  EXPECT_EQ(loc().GetRegistryKey(2), L"SOFTWARE\\NimbrelBox");
  EXPECT_EQ(loc().GetRegistryKey(7), L"SOFTWARE\\Zedmont\\Nimbrel\\RoziroZurudEdirodu");
  EXPECT_EQ(loc().GetEnvKey(), L"SOFTWARE\\Zedmont\\Nimbrel\\Env");
  EXPECT_EQ(loc().GetStoreSettingsKey(), L"SOFTWARE\\Zedmont\\Nimbrel\\Settings\\NimbrelStore");
  WriteRegText(Hive::kLocalMachine, loc().root_key(), L"InstallPath", L"D:\\Apps\\Nimbrel");
  EXPECT_EQ(loc().GetInstallPath(), L"D:\\Apps\\Nimbrel");  // D: unknown: returned anyway
  // The install path is read again on each call, so the component folders below follow this value
  // without a new Init.
  WriteRegText(Hive::kLocalMachine, loc().root_key(), L"InstallPath", L"C:\\P\\N");
  EXPECT_EQ(loc().GetComponentFolder(1), L"C:\\P\\N\\Application");
  EXPECT_EQ(loc().GetComponentFolder(2), L"C:\\Program Files\\NimbrelBox");
  EXPECT_EQ(loc().GetComponentFolder(5), L"C:\\P\\N\\ZOGamer");
  EXPECT_EQ(loc().GetVersionedFolder(0), L"");
  EXPECT_EQ(loc().GetVersionedFolder(3), L"C:\\P\\N\\Image");
  // No version is stored for this component, so the default version becomes the folder name.
  EXPECT_EQ(loc().GetVersionedFolder(4), L"C:\\P\\N\\VortaRuntime\\1.0.0.0");
  EXPECT_TRUE(platform::IsDirectory(L"C:\\P\\N\\VortaRuntime\\1.0.0.0"));
  EXPECT_EQ(loc().GetUserFolder(kUserDb), loc().user_folder() + L"\\db");
  // (Windows spells the profile folder as the machine made it: Wine's is C:\users\<user>.)
  EXPECT_EQ(
      loc().user_folder(),
      platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData) + L"\\Zedmont\\Nimbrel");
  // Getting the folder creates it, which gives RemoveTempFolder something to delete.
  std::wstring tips = loc().GetTempFolder(kTempTips);
  EXPECT_EQ(platform::WindowsBaseName(tips), L"tips");
  EXPECT_TRUE(platform::IsDirectory(tips));
  loc().RemoveTempFolder(kTempTips);
  EXPECT_FALSE(platform::PathExists(tips));
}

TEST_F(ProductLocationsTest, VersionFromHkcuThenHklm) {
  const std::wstring store_key = loc().GetRegistryKey(1);
  WriteRegText(Hive::kLocalMachine, store_key, L"Version", L"5.1.0.0");
  EXPECT_EQ(loc().GetComponentVersion(1), L"5.1.0.0");
  WriteRegText(Hive::kCurrentUser, store_key, L"Version", L"5.2.0.0");
  EXPECT_EQ(loc().GetComponentVersion(1), L"5.2.0.0");
}

// What a finished install leaves: the store's setup (its version and programs), then the
// product version, the uninstall entry and the URL protocol.
void WriteStoreSetup(ProductLocations& loc) {
  // The version has to be written first: the folder asked for next carries it in its name and is
  // created by that call, ready for the two program files.
  WriteRegText(Hive::kLocalMachine, loc.GetRegistryKey(1), L"Version", L"5.1.0.0");
  std::wstring folder = loc.GetVersionedFolder(1);
  for (const wchar_t* exe : {L"\\NimbrelStore.exe", L"\\Nimbrel.exe"})
    std::ofstream(*platform::ToHostPath(folder + exe)) << "x";
}
void WriteRegistration(ProductLocations& loc) {
  WriteRegText(Hive::kLocalMachine, loc.root_key(), L"Version", L"5.1.0.0");
  WriteRegText(Hive::kLocalMachine,
               L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel",
               L"UninstallString", L"C:\\x\\Uninstall.exe");
  // The empty name addresses the key's default value, which is where IsRegistered looks for the
  // command.
  WriteRegText(Hive::kClassesRoot, L"Nimbrel\\shell\\open\\command", L"", L"x \"%1\"");
}

TEST_F(ProductLocationsTest, InstalledNeedsBothStoreFilesAndIsKeptForTheProcess) {
  // Registration is complete from the start, so the missing Nimbrel.exe is the one thing that can
  // make the first answer false.
  WriteRegistration(loc());
  WriteRegText(Hive::kLocalMachine, loc().GetRegistryKey(1), L"Version", L"5.1.0.0");
  std::wstring folder = loc().GetVersionedFolder(1);
  std::ofstream(*platform::ToHostPath(folder + L"\\NimbrelStore.exe")) << "x";
  EXPECT_FALSE(loc().IsInstalled());  // Nimbrel.exe missing
  EXPECT_TRUE(platform::IsDirectory(folder));
  std::ofstream(*platform::ToHostPath(folder + L"\\Nimbrel.exe")) << "x";
  EXPECT_FALSE(loc().IsInstalled());  // the first answer is kept
  // Forgets the kept false; with both programs now in place, the same checks give true.
  loc().ResetForTesting();
  loc().Init(L"Nimbrel");
  EXPECT_TRUE(loc().IsInstalled());
}

// An install killed after the store's setup: the store is there, the product is not.
TEST_F(ProductLocationsTest, InstalledNeedsTheProductRegistered) {
  struct Case {
    const char* missing;
    std::wstring key;
    const wchar_t* name;
    Hive hive;
  };
  // One row for each of the three values that IsRegistered requires; the label names the row when
  // its check fails.
  const Case cases[] = {
      {"product version", loc().root_key(), L"Version", Hive::kLocalMachine},
      {"uninstall entry", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel",
       L"UninstallString", Hive::kLocalMachine},
      {"URL protocol", L"Nimbrel\\shell\\open\\command", L"", Hive::kClassesRoot},
  };
  WriteStoreSetup(loc());
  EXPECT_FALSE(loc().IsInstalled()) << "store setup only";
  for (const Case& c : cases) {
    // Writes all three values again before one is deleted, so each round lacks exactly one and the
    // deletions do not add up.
    WriteRegistration(loc());
    platform::RegDeleteValue(c.hive, c.key, c.name);
    // Without this reset the false kept from the check before the loop would satisfy every round,
    // whatever the registry held.
    loc().ResetForTesting();
    loc().Init(L"Nimbrel");
    EXPECT_FALSE(loc().IsInstalled()) << c.missing;
  }
  // Ends with a complete registration, to show that the false answers came from the deleted values
  // and not from the store's files.
  WriteRegistration(loc());
  loc().ResetForTesting();
  loc().Init(L"Nimbrel");
  EXPECT_TRUE(loc().IsInstalled());
}

TEST_F(ProductLocationsTest, ClientTypeAndDebugSwitch) {
  EXPECT_TRUE(loc().SetClientType(4));
  // Reads the machine hive directly, because GetClientType would answer from the user hive and
  // hide a missing machine value.
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, loc().root_key(), L"ClientType", 0), 4);
  EXPECT_EQ(loc().GetClientType(), 4);
  // Set for the machine alone, so the check passes through the second lookup in IsApiDebugMode.
  WriteRegQword(Hive::kLocalMachine, loc().root_key(), L"api_debug_mode", 1);
  EXPECT_TRUE(loc().IsApiDebugMode());
  EXPECT_TRUE(loc().SetExperimentId("exp-1"));
  EXPECT_EQ(ReadRegText(Hive::kLocalMachine, loc().root_key(), L"ExperimentId", L""), L"exp-1");
}

}  // namespace
}  // namespace base
