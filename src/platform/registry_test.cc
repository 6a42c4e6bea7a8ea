/*
 * Exercises the registry functions through their public calls: typed values, missing keys, case
 * rules, enumeration, deletion, concurrent writers and damaged stores. Each test uses a fixture
 * that holds its own prefix, and the hives live under the current prefix, so keys made in one test
 * are not seen by the next. Most checks compare return codes and data read back through the same
 * functions. The last two tests also go below that interface and replace the database files in the
 * prefix's registry directory, so they depend on the file names and the notice wording.
 */
#include "src/platform/registry.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/process.h"
#include "src/testing/test_support.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  // Built before each test body and destroyed after it, because the framework makes a new fixture
  // object per test.
  ScopedPrefixForTesting prefix_;
};

TEST_F(RegistryTest, TypedRawValuesRoundTrip) {
  const std::wstring key = L"SOFTWARE\\Zedmont\\Nimbrel";
  ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, key), kRegOk);
  // Two UTF-16 characters with no terminator: four bytes go in and the same four must come back,
  // not six.
  const std::vector<uint8_t> no_terminator = {'a', 0, 'b', 0};
  // One and a half UTF-16 characters. String data is kept as bytes, so an odd length must not be
  // rounded or rejected.
  const std::vector<uint8_t> odd = {'a', 0, 'b'};
  // Order and names matter here: the end of the test expects Text to be enumerated first, and the
  // final count holds only while no two names are equal ignoring case. The entry with the empty
  // name is the key's default value.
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
      {L"", kRegSz, RegSzBytes(L"default value")},
  };
  // All values are written before the first is read back, so a write that disturbed an earlier
  // value would show.
  for (const auto& v : values) {
    ASSERT_EQ(RegSetValue(Hive::kLocalMachine, key, v.name, v.type, v.data), kRegOk);
  }
  for (const auto& v : values) {
    RegValue got;
    ASSERT_EQ(RegQueryValue(Hive::kLocalMachine, key, v.name, &got), kRegOk);
    EXPECT_EQ(got.name, v.name);
    EXPECT_EQ(got.type, v.type);
    EXPECT_EQ(got.data, v.data);
  }
  // Integers are stored little-endian, lowest byte first.
  EXPECT_EQ(RegDwordBytes(1), (std::vector<uint8_t>{1, 0, 0, 0}));
  // Two bytes for the character and two for the terminator, which RegSzBytes adds itself.
  EXPECT_EQ(RegSzBytes(L"A"), (std::vector<uint8_t>{'A', 0, 0, 0}));

  // Overwriting changes type and bytes in place.
  ASSERT_EQ(RegSetValue(Hive::kLocalMachine, key, L"Text", kRegQword, RegQwordBytes(7)), kRegOk);
  RegValue got;
  ASSERT_EQ(RegQueryValue(Hive::kLocalMachine, key, L"Text", &got), kRegOk);
  EXPECT_EQ(got.type, kRegQword);
  EXPECT_EQ(got.data, RegQwordBytes(7));
  auto all = RegEnumValues(Hive::kLocalMachine, key);
  ASSERT_TRUE(all);
  // Still nine values: overwriting Text added no second entry, and it kept its place at the front.
  ASSERT_EQ(all->size(), std::size(values));
  EXPECT_EQ((*all)[0].name, L"Text");
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  RegValue v;
  EXPECT_EQ(RegQueryValue(Hive::kCurrentUser, L"Software\\Nope", L"x", &v), kRegNotFound);
  // Setting a value does not create its key; RegCreateKey has to come first.
  EXPECT_EQ(RegSetValue(Hive::kCurrentUser, L"Software\\Nope", L"x", kRegSz, RegSzBytes(L"")),
            kRegNotFound);
  EXPECT_FALSE(RegKeyExists(Hive::kCurrentUser, L"Software\\Nope"));
  // A missing key gives nullopt, while the existing but empty key further down gives an empty
  // list. Callers can tell the two apart.
  EXPECT_EQ(RegEnumSubKeys(Hive::kCurrentUser, L"Software\\Nope"), std::nullopt);
  EXPECT_EQ(RegEnumValues(Hive::kCurrentUser, L"Software\\Nope"), std::nullopt);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, L"Software\\Nope"), kRegNotFound);
  ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, L"Software\\Yes"), kRegOk);
  EXPECT_EQ(RegQueryValue(Hive::kCurrentUser, L"Software\\Yes", L"x", &v), kRegNotFound);
  EXPECT_EQ(RegDeleteValue(Hive::kCurrentUser, L"Software\\Yes", L"x"), kRegNotFound);
  EXPECT_EQ(RegEnumValues(Hive::kCurrentUser, L"Software\\Yes")->size(), 0u);
  // The hives are separate stores.
  EXPECT_FALSE(RegKeyExists(Hive::kLocalMachine, L"Software\\Yes"));
  // One character over the limit of 255 for a key name.
  EXPECT_EQ(RegCreateKey(Hive::kCurrentUser, std::wstring(256, L'k')), kRegInvalidParam);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, L"SOFTWARE\\Zedmont\\Nimbrel"), kRegOk);
  // The first three parts must resolve to the keys made above despite their case; only Env is new.
  // Otherwise the enumeration below would list a second spelling.
  ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, L"software\\ZEDMONT\\nimbrel\\Env"), kRegOk);
  EXPECT_THAT(*RegEnumSubKeys(Hive::kLocalMachine, L"software\\zedmont"), ElementsAre(L"Nimbrel"));
  ASSERT_EQ(RegSetValue(Hive::kLocalMachine, L"Software\\Zedmont\\Nimbrel", L"InstallPath", kRegSz,
                        RegSzBytes(L"C:\\a")),
            kRegOk);
  // Replaces the data but not the spelling: the query below returns the name InstallPath with the
  // bytes of the second write.
  ASSERT_EQ(RegSetValue(Hive::kLocalMachine, L"Software\\Zedmont\\Nimbrel", L"INSTALLPATH", kRegSz,
                        RegSzBytes(L"C:\\b")),
            kRegOk);
  RegValue v;
  ASSERT_EQ(RegQueryValue(Hive::kLocalMachine, L"sOfTwArE\\zEdMoNt\\NIMBREL", L"installpath", &v),
            kRegOk);
  EXPECT_EQ(v.name, L"InstallPath");
  EXPECT_EQ(v.data, RegSzBytes(L"C:\\b"));
  EXPECT_EQ(RegEnumValues(Hive::kLocalMachine, L"Software\\Zedmont\\Nimbrel")->size(), 1u);
  EXPECT_EQ(RegDeleteValue(Hive::kLocalMachine, L"SOFTWARE\\ZEDMONT\\NIMBREL", L"installPATH"),
            kRegOk);
  EXPECT_EQ(RegEnumValues(Hive::kLocalMachine, L"Software\\Zedmont\\Nimbrel")->size(), 0u);
}

TEST_F(RegistryTest, SubkeysEnumerateInCreationOrderAndDeleteRefusesParents) {
  // Mid is never created by itself; it comes into being as the parent of Deep.
  for (const wchar_t* k : {L"Root\\Zeta", L"Root\\alpha", L"Root\\Mid\\Deep"}) {
    ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, k), kRegOk);
  }
  // Creation order, not alphabetical order, which would put alpha first.
  EXPECT_THAT(*RegEnumSubKeys(Hive::kCurrentUser, L"Root"), ElementsAre(L"Zeta", L"alpha", L"Mid"));
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, L"Root\\Mid"), kRegAccessDenied);
  EXPECT_TRUE(RegKeyExists(Hive::kCurrentUser, L"Root\\Mid\\Deep"));
  // A value does not stop a key from being deleted; only subkeys do. Deep must therefore go before
  // Mid.
  ASSERT_EQ(RegSetValue(Hive::kCurrentUser, L"Root\\Mid\\Deep", L"v", kRegDword, RegDwordBytes(1)),
            kRegOk);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, L"Root\\Mid\\Deep"), kRegOk);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, L"Root\\Mid"), kRegOk);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, L""), kRegAccessDenied);
  ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, L"Root\\Mid"), kRegOk);  // a fresh key: no values
  EXPECT_EQ(RegEnumValues(Hive::kCurrentUser, L"Root\\Mid")->size(), 0u);
  EXPECT_THAT(*RegEnumSubKeys(Hive::kCurrentUser, L"Root"), ElementsAre(L"Zeta", L"alpha", L"Mid"));
}

TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses) {
  // The classes root exists before anything has been created under it.
  EXPECT_TRUE(RegKeyExists(Hive::kClassesRoot, L""));
  ASSERT_EQ(RegCreateKey(Hive::kClassesRoot, L"nimbrel\\shell\\open\\command"), kRegOk);
  EXPECT_TRUE(RegKeyExists(Hive::kLocalMachine, L"Software\\Classes\\nimbrel\\shell"));
  EXPECT_FALSE(RegKeyExists(Hive::kCurrentUser, L"Software\\Classes\\nimbrel"));
}

TEST_F(RegistryTest, FollowsThePrefix) {
  ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, L"OnlyHere"), kRegOk);
  {
    ScopedPrefixForTesting other;
    EXPECT_FALSE(RegKeyExists(Hive::kCurrentUser, L"OnlyHere"));
  }
  // Leaving the inner scope brings the first prefix back, with its data intact.
  EXPECT_TRUE(RegKeyExists(Hive::kCurrentUser, L"OnlyHere"));
}

TEST_F(RegistryTest, ConcurrentProcessesAndThreadsAllLand) {
  constexpr int kPerWriter = 150;
  const std::wstring child = QuoteArgument(ToWindowsPath(PLATFORM_TEST_CHILD));
  std::vector<std::unique_ptr<Process>> children;
  for (const wchar_t* tag : {L"a", L"b", L"c"}) {
    std::wstring line = child + L" regwrite " + std::to_wstring(kPerWriter) + L" " + tag;
    children.push_back(StartProcess(L"", line, {}, nullptr));
    ASSERT_TRUE(children.back());
  }
  // This thread may race the children to create the key, so creating one that already exists must
  // also return kRegOk.
  std::thread local([&] {
    ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, L"Software\\Concurrent"), kRegOk);
    for (int i = 0; i < kPerWriter; ++i) {
      ASSERT_EQ(RegSetValue(Hive::kCurrentUser, L"Software\\Concurrent", L"t-" + std::to_wstring(i),
                            kRegQword, RegQwordBytes(i)),
                kRegOk);
    }
  });
  // EXPECT, not ASSERT: an early return here would destroy a thread that is still joinable, which
  // terminates the program.
  for (auto& c : children)
    EXPECT_EQ(c->Wait(std::chrono::seconds(60)), 0u);
  local.join();
  auto values = RegEnumValues(Hive::kCurrentUser, L"Software\\Concurrent");
  ASSERT_TRUE(values);
  // Three children and one thread with 150 values each: 600, with none lost to a competing writer.
  EXPECT_EQ(values->size(), 4u * kPerWriter);
  RegValue v;
  for (const wchar_t* tag : {L"a", L"b", L"c", L"t"}) {
    for (int i = 0; i < kPerWriter; ++i) {
      std::wstring name = std::wstring(tag) + L"-" + std::to_wstring(i);
      ASSERT_EQ(RegQueryValue(Hive::kCurrentUser, L"Software\\Concurrent", name, &v), kRegOk);
      EXPECT_EQ(v.data, RegQwordBytes(i));
    }
  }
}

// Damaged hives: each kind is put in place of machine.db, as a new file, so the next registry
// call opens it.
TEST_F(RegistryTest, DamagedHiveIsSetAsideAndAFreshOneStarts) {
  const fs::path registry = PrefixDir() / "registry";
  const fs::path hive = registry / "machine.db";
  const struct {
    const char* name;
    std::string sql;    // builds a sound database first (empty: none)
    std::string bytes;  // then written over it at offset
    // With 4096-byte pages, 3 * 4096 = 12288 is the start of the fourth page. The header in the
    // first page stays intact, so that damage lies deeper than the file's opening bytes.
    long offset;
  } cases[] = {
      {"not a database", "", std::string(4096, 'Z'), 0},
      {"torn b-tree page",
       "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
       " folded TEXT NOT NULL, UNIQUE(parent, folded));"
       "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
       " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded));"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
       " INSERT INTO keys(parent, name, folded) SELECT 0, 'k' || i, 'K' || i FROM n;",
       std::string(4096, '\xA5'), 3 * 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegCreateKey(Hive::kLocalMachine, L"Software\\Before"), kRegOk);
    const fs::path damaged = registry / "damaged.db";
    fs::remove(damaged);
    if (!c.sql.empty()) {
      ASSERT_EQ(testing_support::RunShell("sqlite3 '" + damaged.string() + "' \"" + c.sql + "\""),
                0);
    }
    {
      // Without SQL there is no file yet, and in|out alone would not create one, hence trunc. With
      // SQL, trunc would wipe the database just built. The enclosing block closes the stream, so
      // the bytes are on file before they are read back.
      std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary |
                                  (c.sql.empty() ? std::ios::trunc : std::ios::openmode()));
      f.seekp(c.offset);
      f.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    const std::string original = testing_support::ReadFileText(damaged);
    // SQLite finds these side files by name, so leftovers of the old database would be taken as
    // belonging to the new one.
    fs::remove(hive.string() + "-wal");
    fs::remove(hive.string() + "-shm");
    fs::rename(damaged, hive);

    std::vector<std::string> notices;
    // The sink holds a reference to this iteration's vector, so it is cleared before the vector
    // goes out of scope.
    SetRegNoticeSink([&](const std::string& text) { notices.push_back(text); });
    EXPECT_EQ(RegCreateKey(Hive::kLocalMachine, L"Software\\After"), kRegOk);
    EXPECT_TRUE(RegKeyExists(Hive::kLocalMachine, L"Software\\After"));
    EXPECT_FALSE(RegKeyExists(Hive::kLocalMachine, L"Software\\Before"));
    EXPECT_TRUE(RegKeyExists(Hive::kClassesRoot, L""));
    EXPECT_EQ(RegStoreError(Hive::kLocalMachine), "");
    SetRegNoticeSink(nullptr);
    // One notice for the whole run of calls above: the first one recovers the store and the later
    // ones find it sound.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("registry database " + hive.string() + " is damaged"));
    // The damaged file is kept, unchanged, under the name the notice gives.
    const size_t at = notices[0].find("moved it to ") + 12;
    const fs::path aside = notices[0].substr(at, notices[0].find(" and started") - at);
    EXPECT_EQ(testing_support::ReadFileText(aside), original);
    fs::remove(aside);
  }
}

// Notices from before anyone listens are not lost.
TEST_F(RegistryTest, NoticesWaitForTheSink) {
  const fs::path hive = PrefixDir() / "registry" / "user.db";
  // Makes the database file exist before it is replaced by junk.
  ASSERT_EQ(RegCreateKey(Hive::kCurrentUser, L"Software"), kRegOk);
  fs::remove(hive.string() + "-wal");
  fs::remove(hive.string() + "-shm");
  fs::remove(hive);
  std::ofstream(hive) << std::string(1024, 'Q');
  // The damage is found here, while no sink is set, so the notice has to be held.
  EXPECT_EQ(RegCreateKey(Hive::kCurrentUser, L"Software\\X"), kRegOk);
  std::vector<std::string> notices;
  SetRegNoticeSink([&](const std::string& text) { notices.push_back(text); });
  // The sink is gone again at once, so the held notice must be delivered by the act of setting it,
  // with no further registry call.
  SetRegNoticeSink(nullptr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_THAT(notices[0], HasSubstr(hive.string()));
}

}  // namespace
}  // namespace platform
