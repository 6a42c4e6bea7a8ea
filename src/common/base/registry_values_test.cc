/*
 * Exercises the registry functions against a registry set up by each test, which creates its
 * ScopedPrefixForTesting before touching any key. Where the stored form matters, one side goes
 * through the platform layer directly, so that a read and a write cannot hide the same mistake.
 * The cases cover defaults for malformed data, exact types and bytes, creation of missing keys and
 * deletion of trees.
 */
#include "src/common/base/registry_values.h"

#include <gtest/gtest.h>

#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace base {
namespace {

using platform::Hive;
constexpr wchar_t kKey[] = L"SOFTWARE\\Zedmont\\Nimbrel";

TEST(RegistryValuesTest, TextReadsTakeOnlyWellFormedStrings) {
  platform::ScopedPrefixForTesting prefix;
  ASSERT_EQ(platform::RegCreateKey(Hive::kLocalMachine, kKey), platform::kRegOk);
  std::vector<uint8_t> good = platform::RegSzBytes(L"5.1.0.2");
  // Six bytes, 35 00 2E 00 31 00: the size is even, but the last pair is 31 00 and not a zero
  // character.
  std::vector<uint8_t> no_terminator = platform::WideToUtf16Le(L"5.1");
  std::vector<uint8_t> odd = good;
  // Seven characters and the terminator take 16 bytes, so this makes 17. The data still ends in
  // two zero bytes, which leaves the odd size as the only reason to refuse it.
  odd.push_back(0);
  // The binary case stores the same bytes as the good one, so the type alone must turn it down.
  struct Case {
    const wchar_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
    std::wstring expected;
  } cases[] = {
      {L"good", platform::kRegSz, good, L"5.1.0.2"},
      {L"expand", platform::kRegExpandSz, platform::RegSzBytes(L"%TEMP%\\x"), L"%TEMP%\\x"},
      {L"empty", platform::kRegSz, {}, L""},
      {L"no_terminator", platform::kRegSz, no_terminator, L"default"},
      {L"odd_size", platform::kRegSz, odd, L"default"},
      {L"dword", platform::kRegDword, platform::RegDwordBytes(7), L"default"},
      {L"binary", platform::kRegBinary, good, L"default"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(platform::RegSetValue(Hive::kLocalMachine, kKey, c.name, c.type, c.data),
              platform::kRegOk);
    EXPECT_EQ(ReadRegText(Hive::kLocalMachine, kKey, c.name, L"default"), c.expected) << c.name;
  }
  EXPECT_EQ(ReadRegText(Hive::kLocalMachine, kKey, L"missing", L"d"), L"d");
  EXPECT_EQ(ReadRegText(Hive::kLocalMachine, L"SOFTWARE\\Nope", L"good", L"d"), L"d");
}

TEST(RegistryValuesTest, QwordReadsAndWrites) {
  platform::ScopedPrefixForTesting prefix;
  // No key has been created at this point, so the write has to create it.
  EXPECT_TRUE(WriteRegQword(Hive::kLocalMachine, kKey, L"ChannelId", 80000));
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, kKey, L"ChannelId", 2000), 80000);
  EXPECT_TRUE(RegQwordExists(kKey, L"ChannelId"));
  EXPECT_FALSE(RegQwordExists(kKey, L"Other"));
  EXPECT_TRUE(WriteRegText(Hive::kLocalMachine, kKey, L"Text", L"x"));
  EXPECT_FALSE(RegQwordExists(kKey, L"Text"));
  // The default differs from anything stored, so getting it back shows that the text was refused
  // and not converted.
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, kKey, L"Text", -1), -1);
  platform::RegSetValue(Hive::kLocalMachine, kKey, L"Dword", platform::kRegDword,
                        platform::RegDwordBytes(5));
  EXPECT_EQ(ReadRegQword(Hive::kLocalMachine, kKey, L"Dword", -1), -1);
  EXPECT_EQ(ReadRegQword(Hive::kCurrentUser, kKey, L"ChannelId", 2000), 2000);  // other hive
  // The value is written as the unsigned 0xFFFFFFFFFFFFFFFF and must come back with its sign.
  EXPECT_TRUE(WriteRegQword(Hive::kCurrentUser, kKey, L"Neg", -1));
  EXPECT_EQ(ReadRegQword(Hive::kCurrentUser, kKey, L"Neg", 0), -1);
}

TEST(RegistryValuesTest, TextWritesCreateParentsAndStoreTheTerminator) {
  platform::ScopedPrefixForTesting prefix;
  EXPECT_TRUE(WriteRegText(Hive::kCurrentUser, L"A\\B\\C", L"v", L"中文"));
  platform::RegValue raw;
  // The lookup uses another letter case than the write, because registry key and value names
  // ignore case.
  ASSERT_EQ(platform::RegQueryValue(Hive::kCurrentUser, L"a\\b\\c", L"V", &raw), platform::kRegOk);
  EXPECT_EQ(raw.type, platform::kRegSz);
  EXPECT_EQ(raw.data, platform::RegSzBytes(L"中文"));
  EXPECT_TRUE(WriteRegText(Hive::kCurrentUser, L"Only\\Key", L"", L""));
  EXPECT_TRUE(platform::RegKeyExists(Hive::kCurrentUser, L"Only\\Key"));
  // The key exists without an unnamed value: an empty name with an empty text stores nothing.
  EXPECT_FALSE(platform::RegQueryValue(Hive::kCurrentUser, L"Only\\Key", L"", &raw) ==
               platform::kRegOk);
}

TEST(RegistryValuesTest, DeleteRegTree) {
  platform::ScopedPrefixForTesting prefix;
  // Writing the leaves also creates Root and the keys between. Root\A has a nested child and a
  // plain one, so the delete must both recurse and carry on with the next child.
  for (const wchar_t* k : {L"Root\\A\\A1\\A11", L"Root\\A\\A2", L"Root\\B", L"Root\\C\\C1"}) {
    ASSERT_TRUE(WriteRegText(Hive::kLocalMachine, k, L"v", L"x"));
  }
  ASSERT_TRUE(WriteRegText(Hive::kLocalMachine, L"Sibling", L"v", L"x"));
  EXPECT_TRUE(DeleteRegTree(Hive::kLocalMachine, L"Root"));
  EXPECT_FALSE(platform::RegKeyExists(Hive::kLocalMachine, L"Root"));
  EXPECT_TRUE(platform::RegKeyExists(Hive::kLocalMachine, L"Sibling"));
  EXPECT_TRUE(DeleteRegTree(Hive::kLocalMachine, L"Missing\\Key"));
  EXPECT_TRUE(DeleteRegTree(Hive::kLocalMachine, L"Sibling"));
}

}  // namespace
}  // namespace base
