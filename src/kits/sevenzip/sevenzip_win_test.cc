// The archive kit and its plugin as a real Windows DLL: loaded with LoadLibraryW, extracting
// through the Win32 writer, with the names that are only hostile on Windows.
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_archive_reader.h"
#include "src/kits/sevenzip/bit_exception.h"
#include "src/kits/sevenzip/bit_file_compressor.h"
#include "src/kits/sevenzip/bit_file_extractor.h"
#include "src/kits/sevenzip/testing/archive_fixtures.h"
#include "src/testing/test_support.h"

namespace sevenzip {
namespace {

namespace fs = std::filesystem;
using testing::DescribeTree;
using testing::Noise;
using testing::RawEntry;
using testing::WriteFile;
using testing_support::ReadFileText;
using K = RawEntry::Kind;

fs::path BesideTestProgram(const wchar_t* name) {
  std::wstring exe(MAX_PATH, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  exe.resize(n);
  return fs::path(exe).parent_path() / name;
}

DWORD Attributes(const fs::path& path) {
  return GetFileAttributesW(path.c_str());
}

// Seconds since 1970 of the file's last write time.
int64_t WriteTimeOf(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return -1;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  return static_cast<int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

class SevenZipWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DLL from a folder with a non-ASCII name: the kit loads it by its wide path.
    fs::path folder = tmp_.path() / u8"插件";
    fs::create_directories(folder);
    fs::copy_file(BesideTestProgram(L"7za.dll"), folder / "7za.dll");
    library_ = std::make_unique<Bit7zLibrary>(folder / "7za.dll");
  }

  // `name` in UTF-8.
  fs::path Dir(const std::string& name) const {
    return tmp_.path() / fs::path(std::u8string(name.begin(), name.end()));
  }

  void Extract(const fs::path& archive, const fs::path& out) const {
    BitFileExtractor(*library_, BitFormat::SevenZip).extract(archive, out);
  }

  // Expects the extraction to fail with `code` and leave `out` absent.
  void ExpectRefused(const fs::path& archive, const fs::path& out, int code, const char* what) {
    try {
      Extract(archive, out);
      ADD_FAILURE() << what << ": extraction succeeded";
    } catch (const BitException& e) {
      EXPECT_EQ(e.code(), code) << what << ": " << e.what();
      EXPECT_STRNE(e.what(), "") << what;
    }
    EXPECT_FALSE(fs::exists(out)) << what << ": something was written";
  }

  testing::ScopedTempDir tmp_;
  std::unique_ptr<Bit7zLibrary> library_;
};

TEST_F(SevenZipWinTest, LoadingFailsForMissingOrForeignLibrary) {
  WriteFile(Dir("not_a_library.dll"), "MZ this is no plugin");
  struct Case {
    fs::path path;
    int code;
  } cases[] = {{Dir("missing/7za.dll"), ENOENT}, {Dir("not_a_library.dll"), ELIBBAD}};
  for (const Case& c : cases) {
    try {
      Bit7zLibrary library(c.path);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const BitException& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos);
    }
  }
}

TEST_F(SevenZipWinTest, ExtractsFilesFoldersUnicodeNamesTimesAndReadOnly) {
  std::string big = Noise(3 << 20, 1);  // more than one write buffer
  std::vector<RawEntry> entries = {
      {K::kDirectory, "Setup", ""},
      {K::kFile, "Setup/Setup.exe", "MZ setup"},
      {K::kFile, "Setup/data/big.bin", big},
      {K::kFile, "Setup/données/日本語.txt", "unicode"},
      {K::kFile, "Setup/readonly.txt", "locked", 0444},
      {K::kDirectory, "Setup/empty", ""},
      {K::kFile, "Setup/empty.txt", ""},
  };
  fs::path archive = Dir("archives/компонент.7z");
  fs::create_directories(archive.parent_path());
  testing::WriteRaw7z(archive, entries);
  fs::path out = Dir("out/Component/ünï");
  Extract(archive, out);

  EXPECT_EQ(DescribeTree(out), (std::vector<std::pair<std::string, std::string>>{
                                   {"Setup", "dir"},
                                   {"Setup/Setup.exe", "MZ setup"},
                                   {"Setup/data", "dir"},
                                   {"Setup/data/big.bin", big},
                                   {"Setup/données", "dir"},
                                   {"Setup/données/日本語.txt", "unicode"},
                                   {"Setup/empty", "dir"},
                                   {"Setup/empty.txt", ""},
                                   {"Setup/readonly.txt", "locked"},
                               }));
  // The fixture stores every entry at 1000000000 s.
  EXPECT_EQ(WriteTimeOf(out / "Setup" / "Setup.exe"), 1000000000);
  EXPECT_EQ(WriteTimeOf(out / "Setup" / "empty"), 1000000000);
  EXPECT_EQ(WriteTimeOf(out / "Setup"), 1000000000);
  EXPECT_TRUE(Attributes(out / "Setup" / "readonly.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(Attributes(out / "Setup" / "Setup.exe") & FILE_ATTRIBUTE_READONLY);

  EXPECT_EQ(BitArchiveReader(*library_, archive, BitFormat::SevenZip).size(),
            8u + big.size() + 7u + 6u);

  // A second extraction replaces everything, the read-only file included.
  Extract(archive, out);
  EXPECT_EQ(ReadFileText(out / "Setup" / "readonly.txt"), "locked");
}

// Names that are harmless on Linux but that Windows reads as something else.
TEST_F(SevenZipWinTest, RefusesNamesThatAreOnlyHostileOnWindows) {
  const char* names[] = {
      "CON",         "con.txt",       "sub/NUL",     "aux.tar.gz",  "COM1",
      "lpt9.log",    "COM\u00b9.txt", "CONIN$",      "CON .txt",    "prn",
      "a.",          "dir./file",     "trailing ",   ".. /escape",  "... ",
      "file:stream", "x:y/z",         "file::$DATA", "a<b",         "q?",
      "star*",       "pipe|",         "quote\"",     "ctl\x01name", "tab\tname",
  };
  int i = 0;
  for (const char* name : names) {
    fs::path archive = Dir("hostile" + std::to_string(i) + ".7z");
    testing::WriteRaw7z(archive, {{K::kFile, "fine.txt", "ok"}, {K::kFile, name, "bad"}});
    ExpectRefused(archive, Dir("out" + std::to_string(i)), EPERM, name);
    ++i;
  }
  // Link targets that climb or open a device there.
  for (const char* target : {".. ", "../x", "NUL", "sub/CON", "C:/Windows", "x:stream"}) {
    fs::path archive = Dir("link" + std::to_string(i) + ".7z");
    testing::WriteRaw7z(archive, {{K::kSymlink, "link", target}});
    ExpectRefused(archive, Dir("out" + std::to_string(i)), EPERM, target);
    ++i;
  }
}

TEST_F(SevenZipWinTest, NamesThatDifferOnlyByCaseAreOneFile) {
  // The later entry replaces the earlier one, as Windows would have it.
  fs::path archive = Dir("case.7z");
  testing::WriteRaw7z(archive, {{K::kFile, "Dir/File.txt", "first"},
                                {K::kFile, "dir/FILE.TXT", "second"},
                                {K::kFile, "DIR/other.txt", "other"}});
  fs::path out = Dir("case");
  Extract(archive, out);
  auto tree = DescribeTree(out);
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].second, "dir");
  EXPECT_EQ(tree[1].second, "second");
  EXPECT_EQ(tree[2].second, "other");

  // An entry below a link of the same archive is refused whatever the case of its path (before
  // anything is written, so this holds where links cannot be made).
  fs::path linked = Dir("linked.7z");
  testing::WriteRaw7z(linked, {{K::kDirectory, "real", ""},
                               {K::kSymlink, "link", "real"},
                               {K::kFile, "LINK/x.txt", "through the link"}});
  ExpectRefused(linked, Dir("linked"), EPERM, "LINK/x.txt");
}

TEST_F(SevenZipWinTest, RefusesWritingThroughWhatIsInTheWay) {
  // A file where the archive wants a folder.
  fs::path out = Dir("in_the_way");
  WriteFile(out / "sub", "a file");
  fs::path archive = Dir("sub.7z");
  testing::WriteRaw7z(archive, {{K::kFile, "sub/x.txt", "x"}});
  try {
    Extract(archive, out);
    ADD_FAILURE() << "wrote below a file";
  } catch (const BitException& e) {
    EXPECT_EQ(e.code(), EPERM) << e.what();
  }
  EXPECT_EQ(ReadFileText(out / "sub"), "a file");

  // A link to a folder outside, already in the output folder.
  fs::path outside = Dir("outside");
  fs::create_directories(outside);
  fs::path linked_out = Dir("linked_out");
  fs::create_directories(linked_out);
  if (!CreateSymbolicLinkW(
          (linked_out / "sub").c_str(), outside.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      Attributes(linked_out / "sub") == INVALID_FILE_ATTRIBUTES ||
      !(Attributes(linked_out / "sub") & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system makes no symbolic links (Wine 8 has no reparse points)";
  }
  try {
    Extract(archive, linked_out);
    ADD_FAILURE() << "wrote through a link";
  } catch (const BitException& e) {
    EXPECT_EQ(e.code(), EPERM) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(SevenZipWinTest, FailedExtractionRemovesWhatItCreatedAndKeepsWhatWasThere) {
  // Stored data, so that the damaged last file fails after the others were written.
  std::vector<RawEntry> entries = {{K::kFile, "new.txt", "new"},
                                   {K::kDirectory, "new_dir", ""},
                                   {K::kFile, "new_dir/deep/b.txt", "b"},
                                   {K::kFile, "kept_dir/c.txt", "c"},
                                   {K::kFile, "locked.txt", "read-only", 0444},
                                   {K::kFile, "last.bin", "MARKER" + Noise(4000, 7)}};
  fs::path good = Dir("good.7z");
  testing::WriteRaw7z(good, entries, /*stored=*/true);
  std::string bytes = ReadFileText(good);
  size_t at = bytes.find("MARKER");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] ^= 0x5a;
  fs::path bad = Dir("bad.7z");
  WriteFile(bad, bytes);

  fs::path out = Dir("existing");
  WriteFile(out / "keep.txt", "was here");
  WriteFile(out / "kept_dir" / "old.txt", "was here too");
  auto before = DescribeTree(out);
  try {
    Extract(bad, out);
    ADD_FAILURE() << "damaged archive extracted";
  } catch (const BitException& e) {
    EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
  }
  EXPECT_EQ(DescribeTree(out), before);

  // An output folder that the extraction made, parents included, goes too.
  fs::path fresh = Dir("fresh");
  EXPECT_THROW(Extract(bad, fresh / "a" / "out"), BitException);
  EXPECT_FALSE(fs::exists(fresh));

  Extract(good, out);
  EXPECT_EQ(ReadFileText(out / "new_dir" / "deep" / "b.txt"), "b");
  EXPECT_EQ(ReadFileText(out / "keep.txt"), "was here");
}

TEST_F(SevenZipWinTest, LinksAreMadeOrTheExtractionFails) {
  fs::path archive = Dir("links.7z");
  testing::WriteRaw7z(archive,
                      {{K::kFile, "lib/libx.dll", "x"}, {K::kSymlink, "lib/alias", "libx.dll"}});
  fs::path out = Dir("links");
  try {
    Extract(archive, out);
    DWORD attributes = Attributes(out / "lib" / "alias");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  } catch (const BitException& e) {
    // A system that makes no links (Wine 8 says it did and does not) fails the whole extraction.
    EXPECT_EQ(e.code(), ENOSYS) << e.what();
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(SevenZipWinTest, MissingArchiveFailsWithCodeAndMessage) {
  try {
    Extract(Dir("absent.7z"), Dir("out"));
    ADD_FAILURE() << "extracted a missing archive";
  } catch (const BitException& e) {
    EXPECT_NE(e.code(), 0);
    EXPECT_NE(std::string(e.what()).find("absent.7z"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(Dir("out")));
}

TEST_F(SevenZipWinTest, CompressorSaysItIsNotAvailable) {
  // Packing is Linux-only for now: the call fails plainly, with no archive left.
  WriteFile(Dir("in/a.txt"), "a");
  try {
    BitFileCompressor(*library_, BitFormat::SevenZip).compressDirectory(Dir("in"), Dir("o.7z"));
    ADD_FAILURE() << "compressed";
  } catch (const BitException& e) {
    EXPECT_EQ(e.code(), ENOSYS) << e.what();
  }
  EXPECT_FALSE(fs::exists(Dir("o.7z")));
}

}  // namespace
}  // namespace sevenzip
