/*
 * Checks the folder map and the parallel extraction on archives that the 7-Zip command line tool
 * makes during the test. SetUp builds a source tree of mixed content, Pack turns it into an
 * archive with the given switches, and Blocks reads the tool's own listing back as the expected
 * map. The extraction tests compare whole trees through DescribeTree, at several thread counts and
 * after damage to one file's data. Without the tool the tests are skipped.
 */
#include "src/kits/sevenzip/plugin/parallel_extract.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/kits/sevenzip/plugin/extract.h"
#include "src/kits/sevenzip/plugin/folder_map.h"
#include "src/kits/sevenzip/plugin/sz_api.h"
#include "src/kits/sevenzip/testing/archive_fixtures.h"
#include "src/testing/test_support.h"

namespace sevenzip::plugin {
namespace {

namespace fs = std::filesystem;
using sevenzip::testing::DescribeTree;
using sevenzip::testing::Noise;
using sevenzip::testing::WriteFile;
using testing_support::ReadFileText;

class ParallelExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = sevenzip::testing::FindSevenZipTool();
    if (!tool_)
      GTEST_SKIP() << "7zz (7-Zip command line) not found on PATH; it makes the archives";
    // Text, noise, machine code, empty files and folders, a link: several folders with -ms.
    src_ = Dir("src");
    // Lengths and noise seeds differ from file to file, so data written under the wrong name shows
    // in the comparison.
    for (int i = 0; i < 12; ++i) {
      std::string text;
      for (int line = 0; line < 2000 + i * 50; ++line)
        text += "line " + std::to_string(line) + " of file " + std::to_string(i) + "\n";
      WriteFile(src_ / ("docs/t" + std::to_string(i) + ".txt"), text);
      WriteFile(src_ / ("data/n" + std::to_string(i) + ".bin"), Noise(40000 + i * 1000, i));
    }
    // substr takes the whole plugin if it is shorter than 200 KiB.
    WriteFile(src_ / "bin/tool.exe", ReadFileText(SEVENZIP_PLUGIN_PATH).substr(0, 200 * 1024),
              0755);
    WriteFile(src_ / "data/empty.txt", "");
    fs::create_directories(src_ / "empty_dir" / "inner");
    fs::create_symlink("../docs/t1.txt", src_ / "bin" / "readme");
  }

  fs::path Dir(const std::string& name) const { return tmp_.path() / name; }

  fs::path Pack(const std::string& name, std::vector<std::string> switches) {
    fs::path archive = Dir(name);
    // -snl stores links as links, without which bin/readme would come back as a plain file.
    switches.insert(switches.begin(), {"-snl", "-bd"});
    EXPECT_EQ(sevenzip::testing::PackFolder(*tool_, src_, archive, switches), 0);
    return archive;
  }

  // The block of each entry as 7-Zip lists it (-1 for none), in header order.
  std::vector<int> Blocks(const fs::path& archive) {
    std::istringstream listing(
        sevenzip::testing::RunToolOutput(*tool_, {"l", "-slt", archive.string()}, tmp_.path()));
    std::vector<int> blocks;
    for (std::string line; std::getline(listing, line);) {
      // The prefix is 8 characters long, so "Block = 3" gives 3, while a line of just the prefix
      // belongs to an entry without data.
      if (line.rfind("Block = ", 0) == 0)
        blocks.push_back(line.size() > 8 ? std::stoi(line.substr(8)) : -1);
    }
    return blocks;
  }

  sevenzip::testing::ScopedTempDir tmp_;
  std::optional<fs::path> tool_;
  fs::path src_;
};

// The switches vary how files are grouped: -ms=64k limits a block by size, -ms=1f gives each file
// its own. -mhc=off leaves the header uncompressed and -mx0 only stores the data.
TEST_F(ParallelExtractTest, FolderMapMatchesWhat7ZipLists) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
  } cases[] = {{"blocks.7z", {"-ms=64k", "-mx1"}},
               {"one_file_each.7z", {"-ms=1f", "-mx1"}},
               {"default.7z", {}},
               {"single.7z", {"-m0=lzma2", "-mf=off", "-mx1"}},
               {"plain_header.7z", {"-ms=64k", "-mhc=off", "-mx1"}},
               {"stored.7z", {"-mx0"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = Pack(c.name, c.switches);
    FolderMap map;
    ASSERT_TRUE(ReadFolderMap(archive.string(), &map));
    // Compares position by position, so the order of the entries is tested along with their
    // folders.
    EXPECT_EQ(map.entry_folder, Blocks(archive));
  }
}

TEST_F(ParallelExtractTest, DamagedHeadersGiveNoMap) {
  std::string bytes = ReadFileText(Pack("a.7z", {"-ms=64k", "-mx1"}));
  FolderMap map;
  ASSERT_TRUE(ParseFolderMap(bytes, &map));
  // Every truncation and a flipped byte at every position of the header's end.
  for (size_t size = 0; size < bytes.size(); size += 97)
    EXPECT_FALSE(ParseFolderMap(bytes.substr(0, size), &map)) << size;
  // The min keeps the start from wrapping below zero for an archive shorter than 400 bytes.
  for (size_t at = bytes.size() - std::min<size_t>(bytes.size(), 400); at < bytes.size(); ++at) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xff);
    ParseFolderMap(damaged, &map);  // must not crash or hang; either answer is fine
  }
  EXPECT_FALSE(ParseFolderMap(std::string(64, '\0'), &map));
}

TEST_F(ParallelExtractTest, FoldersOnSeveralThreadsGiveTheSameTree) {
  fs::path archive = Pack("blocks.7z", {"-ms=64k", "-mx1"});
  FolderMap map;
  ASSERT_TRUE(ReadFolderMap(archive.string(), &map));
  // More folders than the highest thread count used, so that every thread can get work.
  ASSERT_GT(map.folder_size.size(), 4u);
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    fs::path out = Dir("out" + std::to_string(threads));
    SzError err = ExtractArchive(SZ_FORMAT_7Z, archive.c_str(), out.c_str(), threads);
    ASSERT_TRUE(err.ok()) << err.message;
    EXPECT_EQ(DescribeTree(out), DescribeTree(src_));
  }
}

TEST_F(ParallelExtractTest, DamagedFolderFailsAndRemovesEveryOtherFolder) {
  WriteFile(src_ / "data/z_marked.bin", "MARKER" + Noise(30000, 99));
  // Stored data keeps the marker readable in the archive, and -ms=1f gives its file a folder of
  // its own, so the other folders stay intact.
  fs::path archive = Pack("stored.7z", {"-mx0", "-ms=1f"});
  std::string bytes = ReadFileText(archive);
  size_t at = bytes.find("MARKER");
  ASSERT_NE(at, std::string::npos);
  // The file holds 30006 bytes from the marker on, so this byte is file data and the headers still
  // parse.
  bytes[at + 1000] ^= 0x5a;
  fs::path bad = Dir("bad.7z");
  WriteFile(bad, bytes);
  fs::path out = Dir("out");
  // A file from before the extraction, which the clean-up must spare.
  WriteFile(out / "before.txt", "was here");
  SzError err = ExtractArchive(SZ_FORMAT_7Z, bad.c_str(), out.c_str(), 4);
  EXPECT_FALSE(err.ok());
  // The message has to name the damaged file, whichever worker met it.
  EXPECT_NE(err.message.find("z_marked.bin"), std::string::npos) << err.message;
  EXPECT_EQ(DescribeTree(out),
            (std::vector<std::pair<std::string, std::string>>{{"before.txt", "was here"}}));
}

}  // namespace
}  // namespace sevenzip::plugin
