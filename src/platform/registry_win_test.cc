// The registry on the real Win32 API: the same typed raw values and name rules as the Linux
// build, plus what only Windows has (sorted subkeys, the 32-bit view beside the 64-bit one).
#include <windows.h>
// After windows.h, whose macros it takes back.
#include "src/platform/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/text.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// The fixture deletes exactly these two paths and the class key named in Clean(); a test that
// writes anywhere else needs its own line there.
const wchar_t kMachineKey[] = L"SOFTWARE\\NimbrelTest";
const wchar_t kUserKey[] = L"Software\\NimbrelTest";

// RegDeleteTreeW with a null subkey empties the opened key of values and subkeys but leaves the
// key itself, so a second call removes that. A key that cannot be opened, as when no test made it,
// is passed over in silence.
void DeleteTree(HKEY root, const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    // The path is resolved afresh from root here, so the view has to be given again: the handle
    // that carried it is closed.
    RegDeleteKeyExW(root, path, view, 0);
  }
}

// Every test starts and ends without the keys the tests write (the Wine prefix is the run's own,
// but tests in one run share it).
class RegistryWinTest : public ::testing::Test {
 protected:
  // Cleaning beforehand too removes what a run that died before TearDown left behind.
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    // HKLM\SOFTWARE has a separate tree for each view, and a delete through one does not reach the
    // other. Where both views share a tree, the second pass finds nothing to open.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      DeleteTree(HKEY_LOCAL_MACHINE, kMachineKey, view);
      DeleteTree(HKEY_CURRENT_USER, kUserKey, view);
      // HKEY_CLASSES_ROOT merges the Classes keys of both hives, so the test key is removed from
      // each.
      DeleteTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\nimbrel-test", view);
      DeleteTree(HKEY_CURRENT_USER, L"Software\\Classes\\nimbrel-test", view);
    }
  }
};

TEST_F(RegistryWinTest, TypedRawValuesRoundTrip) {
  ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, kMachineKey), kRegOk);
  // "ab" in UTF-16LE without a closing zero: the same 4 bytes must come back, with no terminator
  // added on the way.
  const std::vector<uint8_t> no_terminator = {'a', 0, 'b', 0};
  // One and a half UTF-16 units: a string value of odd length must be neither rounded nor
  // rejected.
  const std::vector<uint8_t> odd = {'a', 0, 'b'};
  const struct {
    const wchar_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
  } values[] = {
      {L"Text", kRegSz, RegSzBytes(L"C:\\Program Files\\\u4e2d")},
      {L"Expand", kRegExpandSz, RegSzBytes(L"%TEMP%\\x")},
      {L"NoZero", kRegSz, no_terminator},
      {L"Odd", kRegSz, odd},
      {L"Empty", kRegSz, {}},
      {L"Dword", kRegDword, RegDwordBytes(0xDEADBEEF)},
      {L"Qword", kRegQword, RegQwordBytes(0x0102030405060708ull)},
      {L"Blob", kRegBinary, {0, 1, 0xff, 0}},
      {L"Multi", kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {L"Big", kRegBinary, std::vector<uint8_t>(100000, 0x5A)},
      {L"", kRegSz, RegSzBytes(L"default value")},
  };
  // The writes all finish before the first read, so a write that disturbed an earlier value would
  // show.
  for (const auto& v : values)
    ASSERT_EQ(RegSetValue(Hive::kLocalMachine, kMachineKey, v.name, v.type, v.data), kRegOk);
  for (const auto& v : values) {
    RegValue got;
    ASSERT_EQ(RegQueryValue(Hive::kLocalMachine, kMachineKey, v.name, &got), kRegOk);
    EXPECT_EQ(got.name, v.name);
    EXPECT_EQ(got.type, v.type) << WideToUtf8(v.name);
    EXPECT_EQ(got.data, v.data) << WideToUtf8(v.name);
  }
  // Overwriting changes type and bytes in place.
  ASSERT_EQ(RegSetValue(Hive::kLocalMachine, kMachineKey, L"Text", kRegQword, RegQwordBytes(7)),
            kRegOk);
  RegValue got;
  ASSERT_EQ(RegQueryValue(Hive::kLocalMachine, kMachineKey, L"Text", &got), kRegOk);
  EXPECT_EQ(got.type, kRegQword);
  EXPECT_EQ(got.data, RegQwordBytes(7));
  auto all = RegEnumValues(Hive::kLocalMachine, kMachineKey);
  ASSERT_TRUE(all);
  // Overwriting Text replaced its entry, so the count is still that of the table. The unnamed
  // default value counts as one of them.
  ASSERT_EQ(all->size(), std::size(values));
  for (const auto& v : values) {
    const RegValue* found = nullptr;
    // Entries are matched by name because the test assumes nothing about the order in which values
    // are listed.
    for (const RegValue& e : *all)
      found = e.name == v.name ? &e : found;
    ASSERT_TRUE(found) << WideToUtf8(v.name);
    // Text now holds the qword 7, so its row in the table is out of date and only its presence is
    // checked.
    if (v.name != std::wstring(L"Text")) {
      EXPECT_EQ(found->data, v.data) << WideToUtf8(v.name);
    }
  }
}

TEST_F(RegistryWinTest, MissingKeysAndValues) {
  // This key is never created, while its sibling Yes is, so a missing key can be told apart from a
  // missing value in an existing key.
  const std::wstring nope = std::wstring(kUserKey) + L"\\Nope";
  const std::wstring yes = std::wstring(kUserKey) + L"\\Yes";
  RegValue v;
  EXPECT_EQ(RegQueryValue(Hive::kCurrentUser, nope, L"x", &v), kRegNotFound);
  // Setting a value must not create the key on the way; the next check confirms that it is still
  // absent.
  EXPECT_EQ(RegSetValue(Hive::kCurrentUser, nope, L"x", kRegSz, RegSzBytes(L"")), kRegNotFound);
  EXPECT_FALSE(RegKeyExists(Hive::kCurrentUser, nope));
  // A missing key lists as nullopt. The key that exists but has no values, further down, gives an
  // empty list instead.
  EXPECT_EQ(RegEnumSubKeys(Hive::kCurrentUser, nope), std::nullopt);
  EXPECT_EQ(RegEnumValues(Hive::kCurrentUser, nope), std::nullopt);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, nope), kRegNotFound);
  ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, yes), kRegOk);
  EXPECT_EQ(RegQueryValue(Hive::kCurrentUser, yes, L"x", &v), kRegNotFound);
  EXPECT_EQ(RegDeleteValue(Hive::kCurrentUser, yes, L"x"), kRegNotFound);
  EXPECT_EQ(RegEnumValues(Hive::kCurrentUser, yes)->size(), 0u);
  EXPECT_FALSE(RegKeyExists(Hive::kLocalMachine, yes));  // the hives are separate
  // An empty path names the hive itself, and deleting that must be refused.
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, L""), kRegAccessDenied);
}

TEST_F(RegistryWinTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  const std::wstring key = std::wstring(kMachineKey) + L"\\Nimbrel";
  ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, key), kRegOk);
  // The differently cased path must lead into the key made above, not make a second one beside it.
  // The listing that follows shows one subkey, in the spelling it was first created with.
  ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, L"software\\NIMBRELTEST\\nimbrel\\Env"), kRegOk);
  EXPECT_THAT(*RegEnumSubKeys(Hive::kLocalMachine, L"software\\nimbreltest"),
              ElementsAre(L"Nimbrel"));
  ASSERT_EQ(RegSetValue(Hive::kLocalMachine, key, L"InstallPath", kRegSz, RegSzBytes(L"C:\\a")),
            kRegOk);
  // Same name in other case: the data becomes C:\b, while the entry keeps the name InstallPath
  // from the first write.
  ASSERT_EQ(RegSetValue(Hive::kLocalMachine, key, L"INSTALLPATH", kRegSz, RegSzBytes(L"C:\\b")),
            kRegOk);
  RegValue v;
  ASSERT_EQ(
      RegQueryValue(Hive::kLocalMachine, L"sOfTwArE\\nImBrElTeSt\\NIMBREL", L"installpath", &v),
      kRegOk);
  EXPECT_EQ(v.data, RegSzBytes(L"C:\\b"));
  auto all = RegEnumValues(Hive::kLocalMachine, key);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].name, L"InstallPath");
  EXPECT_EQ(RegDeleteValue(Hive::kLocalMachine, key, L"installPATH"), kRegOk);
  EXPECT_EQ(RegEnumValues(Hive::kLocalMachine, key)->size(), 0u);
}

// Windows lists subkeys sorted by name without case, whatever order they were made in (the Linux
// build lists them in creation order).
TEST_F(RegistryWinTest, SubkeysEnumerateSortedAndDeleteRefusesParents) {
  const std::wstring root = std::wstring(kUserKey) + L"\\Root";
  // Mid is made on the way to Deep, so the root ends up with three direct children, created in the
  // order Zeta, alpha, Mid.
  for (const wchar_t* k : {L"\\Zeta", L"\\alpha", L"\\Mid\\Deep"})
    ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, root + k), kRegOk);
  // A sort that minded case would put alpha last, since capitals come before small letters in
  // ASCII.
  EXPECT_THAT(*RegEnumSubKeys(Hive::kCurrentUser, root), ElementsAre(L"alpha", L"Mid", L"Zeta"));
  // Mid still has the child Deep, so the call is refused and must leave both in place. Once Deep
  // is gone, the same call succeeds.
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, root + L"\\Mid"), kRegAccessDenied);
  EXPECT_TRUE(RegKeyExists(Hive::kCurrentUser, root + L"\\Mid\\Deep"));
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, root + L"\\Mid\\Deep"), kRegOk);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, root + L"\\Mid"), kRegOk);
  EXPECT_THAT(*RegEnumSubKeys(Hive::kCurrentUser, root), ElementsAre(L"alpha", L"Zeta"));
}

TEST_F(RegistryWinTest, ClassesRootWritesGoToMachineClasses) {
  ASSERT_EQ(RegCreateKey(Hive::kClassesRoot, L"nimbrel-test\\shell\\open\\command"), kRegOk);
  EXPECT_TRUE(RegKeyExists(Hive::kLocalMachine, L"Software\\Classes\\nimbrel-test\\shell"));
  // The merged root would show the key from either hive, so each hive is asked directly where the
  // key went.
  EXPECT_FALSE(RegKeyExists(Hive::kCurrentUser, L"Software\\Classes\\nimbrel-test"));
}

// Our keys live in the 64-bit view; a 32-bit program (KEY_WOW64_32KEY) sees another tree under
// HKLM\SOFTWARE, and what it writes there is not ours.
TEST_F(RegistryWinTest, SixtyFourBitViewIsNotTheThirtyTwoBitView) {
  ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, kMachineKey), kRegOk);
  HKEY key = nullptr;
  // The raw API is needed to name the 32-bit view. Not finding the key shows that the create above
  // did not reach that tree.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_FILE_NOT_FOUND);
  const std::wstring only32 = std::wstring(kMachineKey) + L"\\Only32";
  // RegCreateKeyExW also makes missing parents, so this creates NimbrelTest in the 32-bit tree
  // along with Only32.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, only32.c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(RegKeyExists(Hive::kLocalMachine, only32));
  // WOW6432Node is where the 64-bit view shows the 32-bit SOFTWARE tree: the key does exist, but
  // under another path.
  EXPECT_TRUE(RegKeyExists(Hive::kLocalMachine, L"SOFTWARE\\WOW6432Node\\NimbrelTest\\Only32"));
}

}  // namespace
}  // namespace platform
