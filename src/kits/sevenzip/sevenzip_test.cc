/*
 * Tests loading, extraction, compression and size reading through Bit7zLibrary and the classes
 * built on it, with the real plugin and real files in a temporary folder. Archives come from the
 * 7-Zip command line tool through Pack, from BitFileCompressor, or from WriteRaw7z where a test
 * needs exact names, kinds and modes. Good results are compared as whole trees with DescribeTree
 * or file by file; failures are judged by the code and text of the BitException. Tests that cannot
 * do without the tool call REQUIRE_7ZZ before they use it, and the rest run in any case.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// Repetitive text that packs well, unlike Noise. Text(2) gives the lines for 0 and 1, each ended
// by a newline.
std::string Text(size_t lines) {
  std::string out;
  for (size_t i = 0; i < lines; ++i)
    out += "line " + std::to_string(i) + " of a component log\n";
  return out;
}

// 7z keeps times in 100 ns units.
bool SameTime(fs::file_time_type a, fs::file_time_type b) {
  // The limit is ten times the 100 ns step, so rounding to that step passes while a time that was
  // not restored fails.
  return std::chrono::abs(a - b) < std::chrono::microseconds(1);
}

// Looks at the owner's bit only. stat follows links, so a link is judged by its target, and a path
// that is missing gives false.
bool IsExecutable(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

class SevenZipTest : public ::testing::Test {
 protected:
  // Each test loads the library anew. A missing tool is not an error here, so that tests which
  // need no tool still run.
  void SetUp() override {
    library_ = std::make_unique<Bit7zLibrary>(SEVENZIP_PLUGIN_PATH);
    tool_ = testing::FindSevenZipTool();
  }

  fs::path Dir(const std::string& name) const { return tmp_.path() / name; }

  // Builds its own extractor for each call and changes nothing in the fixture, so several threads
  // can call it at once on the one library.
  void Extract(const fs::path& archive, const fs::path& out) const {
    BitFileExtractor(*library_, BitFormat::SevenZip).extract(archive, out);
  }

  // Packs the contents of `src` with `7zz a` and the given switches.
  void Pack(const fs::path& src, const fs::path& archive, std::vector<std::string> switches) {
    // An ASSERT in a helper leaves only the helper: after a failed pack the test body goes on,
    // with the failure recorded.
    ASSERT_EQ(testing::PackFolder(*tool_, src, archive, switches), 0)
        << "7zz could not pack " << src;
  }

  std::string Listing(const fs::path& archive) const {
    return testing::RunToolOutput(*tool_, {"l", "-slt", archive.string()}, tmp_.path());
  }

  // Zero is free to mean "any" because a failure never carries it: SzError::Fail turns 0 into -1.
  static constexpr int kAnyCode = 0;
  // Expects extraction to fail with `code` (any code for kAnyCode) and a message.
  void ExpectExtractFails(const fs::path& archive,
                          const fs::path& out,
                          int code,
                          const std::string& message_part = "") const {
    // Only a BitException counts as the expected failure; an exception of another type leaves this
    // helper and fails the test.
    try {
      Extract(archive, out);
      ADD_FAILURE() << "extraction of " << archive << " succeeded";
    } catch (const BitException& e) {
      if (code == kAnyCode)
        EXPECT_NE(e.code(), 0) << e.what();
      else
        EXPECT_EQ(e.code(), code) << e.what();
      EXPECT_STRNE(e.what(), "");
      // An empty part is found in every text, so by default the message only has to be non-empty.
      EXPECT_NE(std::string(e.what()).find(message_part), std::string::npos) << e.what();
    }
  }

  // Declared first and therefore destroyed last: the library is released before the temporary
  // folder goes.
  testing::ScopedTempDir tmp_;
  std::unique_ptr<Bit7zLibrary> library_;
  std::optional<fs::path> tool_;
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in, and
// that must be the test body. Whatever a test checks before this line has already run.
#define REQUIRE_7ZZ()                                                         \
  if (!tool_)                                                                 \
  GTEST_SKIP() << "7zz (7-Zip command line) not found on PATH; it makes the " \
                  "fixture archives"

TEST_F(SevenZipTest, LoadingFailsForMissingOrForeignLibrary) {
  // The file exists but cannot be loaded as a library, which must give a different code from a
  // path that is missing.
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
      // The message must name the library that was asked for, so that a failed load can be traced.
      EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos);
    }
  }
}

TEST_F(SevenZipTest, ExtractsSolidLzma2ArchiveWithModesTimesAndEmptyFolders) {
  REQUIRE_7ZZ();
  fs::path src = Dir("src");
  WriteFile(src / "readme.txt", "hello\n");
  WriteFile(src / "sub" / "log.txt", Text(20000));
  WriteFile(src / "sub" / "deep" / "blob.bin", Noise(70000, 1));
  WriteFile(src / "Setup.exe", "#!/bin/sh\nexit 0\n", 0755);
  fs::create_directories(src / "empty" / "nested_empty");
  // 400 days back, far from the time of the test, so a file that merely keeps its time of writing
  // cannot pass.
  auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(src / "readme.txt", stamp);
  fs::path archive = Dir("solid.7z");
  Pack(src, archive, {"-m0=lzma2", "-ms=on", "-mx=5"});
  std::string listing = Listing(archive);
  // Makes sure that the tool really produced a solid LZMA2 archive; otherwise the test could pass
  // without covering one.
  ASSERT_NE(listing.find("Solid = +"), std::string::npos) << listing;
  ASSERT_NE(listing.find("LZMA2"), std::string::npos) << listing;

  fs::path out = Dir("out");
  Extract(archive, out);
  EXPECT_EQ(DescribeTree(out), DescribeTree(src));
  EXPECT_TRUE(IsExecutable(out / "Setup.exe"));
  // The counterpart to the line above: an extraction that made every file executable would pass
  // that one but not this.
  EXPECT_FALSE(IsExecutable(out / "sub" / "log.txt"));
  EXPECT_TRUE(SameTime(fs::last_write_time(out / "readme.txt"), stamp));

  // A second run over the same folder replaces what is there.
  WriteFile(out / "readme.txt", "changed");
  Extract(archive, out);
  EXPECT_EQ(ReadFileText(out / "readme.txt"), "hello\n");
}

TEST_F(SevenZipTest, ExtractsBranchFilteredExecutables) {
  REQUIRE_7ZZ();
  fs::path src = Dir("bin");
  // Any machine code serves; the start of the plugin itself is at hand.
  WriteFile(src / "tool.dll", ReadFileText(SEVENZIP_PLUGIN_PATH).substr(0, 300 * 1024), 0755);
  // BCJ rewrites one stream, while BCJ2 splits the code into several that must be joined again, so
  // the two take different routes through the decoder.
  for (const char* filter : {"BCJ", "BCJ2"}) {
    SCOPED_TRACE(filter);
    fs::path archive = Dir(std::string(filter) + ".7z");
    Pack(src, archive, {std::string("-mf=") + filter});
    // The newline matters: "BCJ" is also part of "BCJ2", so without it the first round would
    // accept the other filter.
    ASSERT_NE(Listing(archive).find(std::string(filter) + "\n"), std::string::npos);
    fs::path out = Dir(std::string("out_") + filter);
    Extract(archive, out);
    EXPECT_EQ(ReadFileText(out / "tool.dll"), ReadFileText(src / "tool.dll"));
  }
}

TEST_F(SevenZipTest, KeepsUnicodeNames) {
  REQUIRE_7ZZ();
  fs::path src = Dir("unicode");
  const char* names[] = {"日本語.txt", "папка/файл.txt", "emoji_😀.txt", "Ünïcödé dir/ß.txt"};
  // Each file holds its own name as content, so a file that comes out under another's name is
  // noticed.
  for (const char* name : names)
    WriteFile(src / name, name);
  fs::path archive = Dir("unicode.7z");
  Pack(src, archive, {});
  fs::path out = Dir("out");
  Extract(archive, out);  // this process runs in the "C" locale
  for (const char* name : names)
    EXPECT_EQ(ReadFileText(out / name), name) << name;
}

TEST_F(SevenZipTest, ExtractsLinksThatStayInside) {
  REQUIRE_7ZZ();
  fs::path src = Dir("links");
  WriteFile(src / "lib" / "libx.so.1", "library");
  fs::create_directories(src / "bin");
  fs::create_symlink("libx.so.1", src / "lib" / "libx.so");
  // Makes a chain of two links: bin/tool leads to lib/libx.so, which leads to libx.so.1. The ".."
  // climbs from bin to the root of the tree and no further, so it has to be allowed.
  fs::create_symlink("../lib/libx.so", src / "bin" / "tool");
  fs::path archive = Dir("links.7z");
  Pack(src, archive, {"-snl"});
  fs::path out = Dir("out");
  Extract(archive, out);
  EXPECT_EQ(DescribeTree(out), DescribeTree(src));
  // Reads through both links, which works only if each target was restored as written.
  EXPECT_EQ(ReadFileText(out / "bin" / "tool"), "library");
}

TEST_F(SevenZipTest, CompressorOutputExtractsWithBothTools) {
  fs::path src = Dir("src");
  WriteFile(src / "a.log", Text(3000));
  WriteFile(src / "tree" / "b.xlog", Noise(5000, 2));
  WriteFile(src / "tree" / "run.sh", "#!/bin/sh\n", 0755);
  WriteFile(src / "tree" / "名字.log", "unicode");
  fs::create_directories(src / "tree" / "empty");
  fs::path archive = Dir("files.7z");
  BitFileCompressor compressor(*library_, BitFormat::SevenZip);
  // Both inputs lie directly in `src` and are stored under their own last names, which is why the
  // extracted tree can be compared with `src` as a whole.
  compressor.compress({src / "a.log", src / "tree"}, archive);

  fs::path out = Dir("out");
  Extract(archive, out);
  EXPECT_EQ(DescribeTree(out), DescribeTree(src));
  EXPECT_TRUE(IsExecutable(out / "tree" / "run.sh"));
  EXPECT_TRUE(SameTime(fs::last_write_time(out / "a.log"), fs::last_write_time(src / "a.log")));

  // The whole folder, without its own name; the archive inside it is left out.
  fs::path inner = src / "self.7z";
  compressor.compressDirectory(src, inner);
  fs::path out_dir = Dir("out_dir");
  Extract(inner, out_dir);
  // `src` holds the new archive at this point while `out_dir` does not, so the trees could not
  // match before it is removed.
  fs::remove(inner);
  EXPECT_EQ(DescribeTree(out_dir), DescribeTree(src));

  // The tool is only a second opinion here. Without it the test ends as passed, since the checks
  // above are complete in themselves.
  if (!tool_)
    return;
  // `t` decodes the archive and checks its checksums without writing files; `x` below unpacks it
  // with its full paths.
  EXPECT_EQ(testing::RunTool(*tool_, {"t", archive.string()}, tmp_.path()), 0);
  fs::path out7 = Dir("out7");
  EXPECT_EQ(testing::RunTool(*tool_, {"x", "-o" + out7.string(), archive.string()}, tmp_.path()),
            0);
  EXPECT_EQ(DescribeTree(out7), DescribeTree(src));
}

TEST_F(SevenZipTest, CompressorFailsOnMissingInputAndLeavesNoArchive) {
  WriteFile(Dir("present.log"), "x");
  fs::path archive = Dir("out.7z");
  BitFileCompressor compressor(*library_, BitFormat::SevenZip);
  try {
    // One good input next to a missing one: the whole call must fail, rather than pack what it can
    // find.
    compressor.compress({Dir("present.log"), Dir("missing.log")}, archive);
    ADD_FAILURE() << "compressed a missing file";
  } catch (const BitException& e) {
    EXPECT_EQ(e.code(), ENOENT) << e.what();
  }
  EXPECT_FALSE(fs::exists(archive));
  // Now the input is fine and the destination folder is missing, which the compressor must report
  // and not create.
  EXPECT_THROW(compressor.compress({Dir("present.log")}, Dir("no/such/folder/out.7z")),
               BitException);
}

// Files packed under names of the caller's choice, read where they lie; a link is stored as a
// link, never as the file it points at.
TEST_F(SevenZipTest, CompressFilesStoresEachUnderItsNameAndLinksAsLinks) {
  // Both sources are called a.log; only the names given in the archive keep them apart.
  WriteFile(Dir("logs/a.log"), "first");
  WriteFile(Dir("other/a.log"), "second");
  fs::create_symlink("a.log", Dir("logs/link.log"));
  fs::path archive = Dir("named.7z");
  BitFileCompressor compressor(*library_, BitFormat::SevenZip);
  compressor.compressFiles({{Dir("logs/a.log"), "[x]a.log"},
                            {Dir("other/a.log"), "[y]a.log"},
                            {Dir("logs/link.log"), "[x]link.log"}},
                           archive);

  fs::path out = Dir("named_out");
  Extract(archive, out);
  EXPECT_EQ(ReadFileText(out / "[x]a.log"), "first");
  EXPECT_EQ(ReadFileText(out / "[y]a.log"), "second");
  // Stops the test here if this is no link, since read_symlink would throw. The target must still
  // read "a.log" although the output has no file of that name: the text of a link is kept, whether
  // or not it leads anywhere.
  ASSERT_TRUE(fs::is_symlink(out / "[x]link.log"));
  EXPECT_EQ(fs::read_symlink(out / "[x]link.log"), "a.log");
}

TEST_F(SevenZipTest, RefusesArchivesThatLeaveTheFolder) {
  // The absolute name and the absolute link below aim straight at this folder, so it has to exist
  // and stay empty.
  fs::path outside = Dir("outside");
  fs::create_directories(outside);
  using K = RawEntry::Kind;
  // Leads every case. If entries were written as they are read, this file would be on disk by the
  // time the bad one is refused.
  const RawEntry first = {K::kFile, "first.txt", "harmless"};
  // The expected reason shows that the archive holds the name as written.
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    const char* reason;
  } cases[] = {
      {"zip-slip", {first, {K::kFile, "../outside/evil", "x"}}, "leaves the output folder"},
      {"absolute", {first, {K::kFile, (outside / "evil").string(), "x"}}, "absolute path"},
      {"backslashes",
       {first, {K::kFile, "sub\\..\\..\\outside\\evil", "x"}},
       "leaves the output folder"},
      {"link up", {first, {K::kSymlink, "link", "../outside"}}, "link points outside"},
      {"absolute link", {first, {K::kSymlink, "link", outside.string()}}, "link points outside"},
      {"write through link",
       {first, {K::kDirectory, "sub", ""}, {K::kSymlink, "ok", "sub"}, {K::kFile, "ok/evil", "x"}},
       "written through the link 'ok'"},
      {"link through link",
       {first, {K::kSymlink, "x/up", ".."}, {K::kSymlink, "x/t", "up/../outside"}},
       "link points outside"},
  };
  // The last case shows why links must be followed and not only read as text. Taken as text, x/t
  // points at x/up/../outside, which is x/outside and lies inside. But x/up leads to the root of
  // the output, so the ".." after it climbs out of that root.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path archive = Dir(std::string(c.what) + ".7z");
    testing::WriteRaw7z(archive, c.entries);
    fs::path out = Dir("out") / c.what;
    ExpectExtractFails(archive, out, EPERM, c.reason);
    EXPECT_TRUE(fs::is_empty(outside));
    // Either outcome will do: a folder that was never made, or one that is there but empty.
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "nothing is written when refused";
  }
}

TEST_F(SevenZipTest, RefusesWritingThroughLinkAlreadyInTheFolder) {
  fs::path outside = Dir("outside");
  fs::path out = Dir("out");
  fs::create_directories(outside);
  fs::create_directories(out);
  // The link is on disk before the extraction starts, and the archive holds only the plain name
  // "sub/evil". Checking the archive's entries against each other cannot find this; the folder
  // itself has to be looked at.
  fs::create_directory_symlink(outside, out / "sub");
  fs::path archive = Dir("a.7z");
  testing::WriteRaw7z(archive, {{RawEntry::Kind::kFile, "sub/evil", "x"}});
  ExpectExtractFails(archive, out, EPERM, "refusing to write through a link");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(SevenZipTest, MissingAndCorruptArchivesFailWithCodeAndMessage) {
  WriteFile(Dir("noise.7z"), Noise(4096, 3));
  ExpectExtractFails(Dir("missing.7z"), Dir("out_missing"), ENOENT);
  try {
    Extract(Dir("noise.7z"), Dir("out_noise"));
    ADD_FAILURE() << "extracted noise";
  } catch (const BitException& e) {
    EXPECT_NE(e.code(), 0);
    EXPECT_STRNE(e.what(), "");
  }
  // Stands after the checks that need no tool, so those are made even where the rest is skipped.
  REQUIRE_7ZZ();
  fs::path src = Dir("src");
  WriteFile(src / "data.txt", Text(20000));
  fs::path packed = Dir("packed.7z");
  fs::path stored = Dir("stored.7z");
  Pack(src, packed, {});
  Pack(src, stored, {"-mx0"});
  // 7z keeps its list of entries at the end of the file, so cutting the archive in half takes that
  // list away.
  std::string bytes = ReadFileText(packed);
  std::string flipped = ReadFileText(stored);
  // The text makes up nearly the whole archive, so the byte a third of the way in belongs to it
  // and not to a header.
  flipped[flipped.size() / 3] ^= 0x5a;  // stored data: only the CRC can notice
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  } cases[] = {{"truncated.7z", bytes.substr(0, bytes.size() / 2), ""},
               {"flipped.7z", flipped, "CRC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Dir(c.name), c.content);
    try {
      Extract(Dir(c.name), Dir(std::string("out_") + c.name));
      ADD_FAILURE() << "extracted a damaged archive";
    } catch (const BitException& e) {
      EXPECT_NE(e.code(), 0);
      EXPECT_STRNE(e.what(), "");
      // The truncated case has an empty reason, which any message satisfies; for the flipped byte
      // the text must mention the CRC.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(SevenZipTest, SeparateExtractionsRunConcurrently) {
  fs::path src = Dir("src");
  WriteFile(src / "a.txt", Text(20000));
  WriteFile(src / "b/c.txt", Text(100));
  fs::path archive = Dir("c.7z");
  BitFileCompressor compressor(*library_, BitFormat::SevenZip);
  compressor.setCompressionLevel(1);
  compressor.compressDirectory(src, archive);
  std::vector<std::thread> threads;
  // The threads share one library and one archive and differ only in the output folder, so state
  // shared between contexts would show up here.
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { Extract(archive, Dir("out" + std::to_string(i))); });
  }
  for (std::thread& t : threads)
    t.join();
  // Compared only after all the joins, when no thread is writing any more.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(DescribeTree(Dir("out" + std::to_string(i))), DescribeTree(src));
}

// Uses lstat, unlike IsExecutable, so a link would answer with its own mode and not with that of
// its target.
mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST_F(SevenZipTest, RefusesSpecialFilesAndDropsPrivilegeBits) {
  using K = RawEntry::Kind;
  const RawEntry first = {K::kFile, "first.txt", "harmless"};
  struct Case {
    K kind;
    const char* reason;
  } cases[] = {{K::kFifo, "FIFO"},
               {K::kCharDevice, "character device"},
               {K::kBlockDevice, "block device"},
               {K::kSocket, "socket"}};
  // The reason serves three times: as the archive's name, as the output folder's name and as the
  // end of the expected message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    fs::path archive = Dir(std::string(c.reason) + ".7z");
    testing::WriteRaw7z(archive, {first, {c.kind, "special", ""}});
    fs::path out = Dir("out") / c.reason;
    ExpectExtractFails(archive, out, EPERM, std::string("refusing to extract a ") + c.reason);
    // Stricter than the test for refused names: not even the output folder may have been made.
    EXPECT_FALSE(fs::exists(out)) << "nothing is written when refused";
  }

  fs::path archive = Dir("modes.7z");
  // The fourth value is the mode. Its leading octal digit holds the special bits: 4 is setuid, 2
  // is setgid and 1 is sticky, so 06777 has the first two together.
  testing::WriteRaw7z(archive, {{K::kFile, "setuid", "x", 04755},
                                {K::kFile, "setgid", "x", 02755},
                                {K::kFile, "both", "x", 06777},
                                {K::kDirectory, "sticky", "", 01777},
                                {K::kDirectory, "sgid_dir", "", 02755}});
  fs::path out = Dir("modes");
  Extract(archive, out);
  for (const char* name : {"setuid", "setgid", "both", "sticky", "sgid_dir"}) {
    // 07000 selects exactly the three special bits: 04755 & 07000 is 04000 as stored, and must be
    // 0 once extracted.
    EXPECT_EQ(ModeOf(out / name) & 07000, 0u) << name;
  }
  // Only the special bits may go. The owner's execute bit in 04755 has to survive, and the folder
  // must still be made.
  EXPECT_TRUE(IsExecutable(out / "setuid"));
  EXPECT_TRUE(fs::is_directory(out / "sticky"));
}

TEST_F(SevenZipTest, FailedExtractionRemovesWhatItCreatedAndKeepsWhatWasThere) {
  using K = RawEntry::Kind;
  // Stored data, so that the damaged last file fails after the others were written.
  std::vector<RawEntry> entries = {
      {K::kFile, "new.txt", "new"},          {K::kDirectory, "new_dir", ""},
      {K::kFile, "new_dir/deep/b.txt", "b"}, {K::kFile, "kept_dir/c.txt", "c"},
      {K::kSymlink, "link", "new.txt"},      {K::kFile, "last.bin", "MARKER" + Noise(4000, 7)}};
  fs::path good = Dir("good.7z");
  testing::WriteRaw7z(good, entries, /*stored=*/true);
  std::string bytes = ReadFileText(good);
  size_t at = bytes.find("MARKER");
  ASSERT_NE(at, std::string::npos);
  // last.bin holds 4006 bytes from the marker on, so this changes its data and leaves the headers
  // readable. The extraction therefore starts and fails midway.
  bytes[at + 100] ^= 0x5a;
  fs::path bad = Dir("bad.7z");
  WriteFile(bad, bytes);

  fs::path out = Dir("existing");
  WriteFile(out / "keep.txt", "was here");
  // The archive puts c.txt into this folder too. The clean-up must take that file away but leave
  // the folder, which it did not create, with old.txt in it.
  WriteFile(out / "kept_dir" / "old.txt", "was here too");
  auto before = DescribeTree(out);
  ExpectExtractFails(bad, out, kAnyCode, "CRC");
  EXPECT_EQ(DescribeTree(out), before);

  // An output folder that the extraction made, parents included, goes too.
  fs::path fresh = Dir("fresh");
  // Three levels are missing here: fresh, a and out. All of them are made for the extraction and
  // must be gone after it.
  ExpectExtractFails(bad, fresh / "a" / "out", kAnyCode, "CRC");
  EXPECT_FALSE(fs::exists(fresh));

  // The undamaged archive writes everything.
  Extract(good, out);
  EXPECT_EQ(ReadFileText(out / "new_dir" / "deep" / "b.txt"), "b");
  EXPECT_EQ(ReadFileText(out / "keep.txt"), "was here");
}

TEST_F(SevenZipTest, ReaderGivesTheDeclaredUnpackedSize) {
  using K = RawEntry::Kind;
  fs::path archive = Dir("sizes.7z");
  testing::WriteRaw7z(archive, {{K::kFile, "a", std::string(1000, 'a')},
                                {K::kDirectory, "d", ""},
                                {K::kFile, "d/b", Noise(5000, 4)},
                                {K::kFile, "empty", ""},
                                {K::kSymlink, "l", "a"}});
  // 1000 bytes for "a" and 5000 for "d/b"; the folder, the empty file and the link add nothing.
  EXPECT_EQ(BitArchiveReader(*library_, archive, BitFormat::SevenZip).size(), 6000u);
  // The constructor itself throws, so a reader for a missing archive never exists and size() need
  // not be called.
  EXPECT_THROW(BitArchiveReader(*library_, Dir("missing.7z"), BitFormat::SevenZip), BitException);
}

// A real full disk: a small tmpfs, which only root can mount.
TEST_F(SevenZipTest, FullDiskLeavesNothingBehind) {
  fs::path small = Dir("small");
  fs::create_directories(small);
  // The user is tested first, so no mount is tried without root. Where root may not mount either,
  // as in some containers, the test is skipped too.
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  // Unmounts on every way out of the test, also after a failed check or an exception. As a local
  // it goes before the fixture's temporary folder, which could not be removed with the disk still
  // mounted. MNT_DETACH works even if something there is still open.
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  WriteFile(small / "before.txt", "was here");
  // Lies outside the small disk, so the space there is used up by the extraction alone.
  fs::path archive = Dir("big.7z");
  // small.txt fits easily, while big.bin needs 3 MiB on a disk of 1 MiB, so the space runs out in
  // the middle of a file.
  testing::WriteRaw7z(archive, {{RawEntry::Kind::kFile, "small.txt", Text(100)},
                                {RawEntry::Kind::kFile, "sub/big.bin", Noise(3 << 20, 5)}});
  ExpectExtractFails(archive, small / "out", ENOSPC, "big.bin");
  // The output folder, the partly written file and sub must all be gone, with only the earlier
  // file left.
  EXPECT_EQ(DescribeTree(small),
            (std::vector<std::pair<std::string, std::string>>{{"before.txt", "was here"}}));
}

}  // namespace
}  // namespace sevenzip
