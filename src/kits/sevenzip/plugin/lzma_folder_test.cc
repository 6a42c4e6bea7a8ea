/*
 * Packs a small tree with the 7zz tool, using switches that lead to different codings, and checks
 * that the reader recognises, decodes and extracts the folders. The fixture builds the source tree
 * and archives; a second fixture derived from it adds enough data to get an LZMA2 stream with many
 * segments. Good runs compare the extracted tree with the source. Bad runs change either the
 * archive's bytes or the FolderCoding passed in, then expect an error and, where files were being
 * written, none of them left behind.
 */
#include "src/kits/sevenzip/plugin/lzma_folder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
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
using Method = FolderCoding::Method;
using sevenzip::testing::DescribeTree;
using sevenzip::testing::WriteFile;
using testing_support::ReadFileText;

// Random letters: compressible, but not to nothing, so that LZMA has matches to code.
std::string Letters(size_t size, unsigned seed) {
  // The standard fixes the sequence mt19937 gives for a seed, so each seed names the same text on
  // every run. Letters a to p carry four bits per byte.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out)
    c = static_cast<char>(gen() % 16 + 'a');
  return out;
}

// SetUp builds the source tree under a temporary directory, and the helpers pack it, read its
// headers or extract its first folder. Everything a test makes goes under tmp_, so names need only
// be unique within one test.
class LzmaFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = sevenzip::testing::FindSevenZipTool();
    if (!tool_)
      GTEST_SKIP() << "7zz (7-Zip command line) not found on PATH; it makes the archives";
    src_ = Dir("src");
    // Sizes run from 30000 to 65000 bytes, and i is also the seed, so a file written under
    // another's name would show up in the tree comparison.
    for (int i = 0; i < 6; ++i)
      WriteFile(src_ / ("t/f" + std::to_string(i) + ".txt"), Letters(30000 + i * 7000, i));
    WriteFile(src_ / "t/empty.txt", "");
    // Real machine code with the executable bit set: the default.7z case gives no switches and
    // still expects a folder with the filter.
    WriteFile(src_ / "bin/tool.exe", ReadFileText(SEVENZIP_PLUGIN_PATH).substr(0, 300 * 1024),
              0755);
    fs::create_directories(src_ / "empty_dir");
    // The target is relative to the link's own directory, so it resolves to src/t/f1.txt. The -snl
    // switch in Pack stores it as a link instead of a copy of that file.
    fs::create_symlink("../t/f1.txt", src_ / "bin" / "readme");
  }

  fs::path Dir(const std::string& name) const { return tmp_.path() / name; }

  // Takes the switches by value because it puts its own in front of them. Packing failures are
  // reported with EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  fs::path Pack(const std::string& name, std::vector<std::string> switches) {
    fs::path archive = Dir(name);
    switches.insert(switches.begin(), {"-snl", "-bd"});
    EXPECT_EQ(sevenzip::testing::PackFolder(*tool_, src_, archive, switches), 0);
    return archive;
  }

  // The one folder of an archive packed into one.
  FolderCoding OnlyFolder(const fs::path& archive) {
    // If the map is empty the test is already marked as failed, and a default FolderCoding is
    // returned so that nothing indexes an empty vector.
    FolderMap map;
    EXPECT_TRUE(ReadFolderMap(archive.string(), &map));
    EXPECT_EQ(map.folders.size(), 1u);
    return map.folders.empty() ? FolderCoding{} : map.folders[0];
  }

  // The archive's entries as the first reading gives them.
  static std::vector<ArchiveEntry> Entries(const fs::path& archive) {
    std::vector<ArchiveEntry> entries;
    ArchiveReader reader;
    EXPECT_TRUE(reader.Open(SZ_FORMAT_7Z, archive.c_str()).ok());
    ArchiveEntry entry;
    // A read error ends the loop just like the end of the archive, giving a shorter list;
    // ExtractFirstFolder notices that by comparing the count with the folder map's.
    for (bool done = false;;) {
      if (!reader.Next(&entry, &done).ok() || done)
        break;
      entries.push_back(entry);
    }
    return entries;
  }

  // Extracts folder 0 of the archive as `folder` describes it.
  SzError ExtractFirstFolder(const fs::path& archive,
                             const FolderCoding& folder,
                             int threads,
                             const std::string& out_name) {
    // The map is read again from the archive only to learn which entries belong to folder 0. The
    // coding comes from the caller, so a test can pass one that disagrees with the headers.
    FolderMap map;
    EXPECT_TRUE(ReadFolderMap(archive.string(), &map));
    std::vector<ArchiveEntry> entries = Entries(archive);
    EXPECT_EQ(entries.size(), map.entry_folder.size());
    // These pointers refer to elements of entries, which must therefore not change until the
    // extraction returns. Walking in archive order puts mine[i] beside the folder's i-th stream.
    std::vector<const ArchiveEntry*> mine;
    for (size_t i = 0; i < entries.size() && i < map.entry_folder.size(); ++i) {
      if (map.entry_folder[i] == 0)
        mine.push_back(&entries[i]);
    }
    std::unique_ptr<DiskWriter> writer;
    EXPECT_TRUE(DiskWriter::Open(Dir(out_name).string(), &writer).ok());
    std::atomic<bool> stop{false};
    SzError err = ExtractLzmaFolder(OpenFileForReadAt(archive.string()), folder, mine, writer.get(),
                                    stop, threads);
    // ExtractLzmaFolder is called directly here, so this helper takes back what the writer created
    // when it fails; the tests that look for leftovers rely on it.
    if (!err.ok())
      writer->RemoveCreated();
    return err;
  }

  sevenzip::testing::ScopedTempDir tmp_;
  std::optional<fs::path> tool_;
  fs::path src_;
};

TEST_F(LzmaFolderTest, CodingsAreRecognisedAndEveryOneExtractsTheSameTree) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    Method method;  // of the folder holding tool.exe
    bool filter;
  } cases[] = {
      {"lzma2.7z", {"-m0=lzma2", "-mf=off", "-mx5"}, Method::kLzma2, false},
      {"lzma.7z", {"-m0=lzma", "-mf=off", "-mx5"}, Method::kLzma, false},
      {"bcj_lzma2.7z", {"-m0=bcj", "-m1=lzma2", "-mx5"}, Method::kLzma2, true},
      {"bcj_lzma.7z", {"-m0=bcj", "-m1=lzma", "-mx5"}, Method::kLzma, true},
      {"default.7z", {}, Method::kLzma2, true},
      {"stored.7z", {"-mx0"}, Method::kOther, false},
      {"bzip2.7z", {"-m0=bzip2"}, Method::kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = Pack(c.name, c.switches);
    FolderMap map;
    ASSERT_TRUE(ReadFolderMap(archive.string(), &map));
    bool found = false;
    // An archive may hold several folders with different codings, so one matching folder is
    // enough.
    for (const FolderCoding& f : map.folders)
      found |= f.method == c.method && f.x86_filter == c.filter;
    EXPECT_TRUE(found);
    for (int threads : {1, 4}) {
      // The thread count is appended to the archive's name, as in lzma2.7z1 and lzma2.7z4, which
      // keeps each run's output apart from the other and from the archive itself.
      fs::path out = Dir(std::string(c.name) + std::to_string(threads));
      SzError err = ExtractArchive(SZ_FORMAT_7Z, archive.c_str(), out.c_str(), threads);
      ASSERT_TRUE(err.ok()) << err.message;
      EXPECT_EQ(DescribeTree(out), DescribeTree(src_));
    }
  }
}

TEST_F(LzmaFolderTest, DecodedFolderIsTheFilesInOrder) {
  fs::path archive = Pack("one.7z", {"-m0=bcj", "-m1=lzma2", "-mx5"});
  FolderCoding folder = OnlyFolder(archive);
  ASSERT_TRUE(CanDecodeFolder(folder));
  std::string out;
  SzError err = DecodeFolder(OpenFileForReadAt(archive.string()), folder,
                             [&](const uint8_t* data, size_t size) {
                               out.append(reinterpret_cast<const char*>(data), size);
                               return true;
                             });
  ASSERT_TRUE(err.ok()) << err.message;
  EXPECT_EQ(out.size(), folder.unpack_size);
  // The bytes of tool.exe were packed through the branch filter, so finding them unchanged shows
  // that decoding also undoes the filter.
  EXPECT_NE(out.find(ReadFileText(src_ / "bin/tool.exe")), std::string::npos);
}

TEST_F(LzmaFolderTest, DamagedTruncatedOrMislabelledDataFails) {
  fs::path archive = Pack("one.7z", {"-m0=lzma2", "-mf=off", "-mx5"});
  const FolderCoding good = OnlyFolder(archive);
  ASSERT_TRUE(CanDecodeFolder(good));
  // The sink accepts everything and DecodeFolder leaves CRCs to its caller, so each failure below
  // has to come from reading or decoding the stream itself.
  auto decode = [&](const FolderCoding& folder, const std::string& bytes) {
    fs::path path = Dir("variant.7z");
    WriteFile(path, bytes);
    return DecodeFolder(OpenFileForReadAt(path.string()), folder,
                        [](const uint8_t*, size_t) { return true; });
  };
  const std::string bytes = ReadFileText(archive);
  FolderCoding short_pack = good;
  short_pack.pack_size /= 2;
  FolderCoding past_end = good;
  // Only 10 bytes of the file remain after this offset, far fewer than pack_size asks for.
  past_end.pack_offset = bytes.size() - 10;
  FolderCoding longer = good;
  longer.unpack_size += 1000;
  FolderCoding bad_props = good;
  // 0x50 is 80, while the LZMA2 dictionary property goes no higher than 40.
  bad_props.props = std::string(1, '\x50');
  std::string garbage = bytes;
  // Skipping 3 bytes keeps the first chunk's control byte and unpacked size. In an LZMA-coded
  // chunk the overwritten part starts with the packed size and the properties byte, where 0xff is
  // above the largest legal value, 224.
  for (size_t i = 0; i < 64; ++i)
    garbage[good.pack_offset + 3 + i] = static_cast<char>(0xff);
  EXPECT_FALSE(decode(short_pack, bytes).ok());
  EXPECT_FALSE(decode(past_end, bytes).ok());
  EXPECT_FALSE(decode(longer, bytes).ok());
  EXPECT_FALSE(decode(bad_props, bytes).ok());
  EXPECT_FALSE(decode(good, garbage).ok());
  // The untouched archive passes through the same helper, so the failures above are due to the
  // changes.
  EXPECT_TRUE(decode(good, bytes).ok());
}

TEST_F(LzmaFolderTest, DamagedArchiveFailsAndLeavesWhatWasThere) {
  fs::path archive = Pack("one.7z", {"-m0=lzma2", "-mf=off", "-mx5", "-mhc=off"});
  const FolderCoding folder = OnlyFolder(archive);
  std::string bytes = ReadFileText(archive);
  // A changed byte inside the packed data: a decoding error or a CRC error, never success. One
  // thread decodes and writes; two: a decoding thread beside the writing one.
  for (int threads : {1, 2}) {
    for (uint64_t at : {folder.pack_offset + 40, folder.pack_offset + folder.pack_size / 2,
                        folder.pack_offset + folder.pack_size - 20}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, byte " << at);
      std::string damaged = bytes;
      // XOR with a nonzero value is certain to change the byte, and the file keeps its length, so
      // offsets taken from the good archive still hold.
      damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
      fs::path bad = Dir("bad.7z");
      WriteFile(bad, damaged);
      fs::path out = Dir("out");
      // The same output directory serves all six runs, so anything a failed extraction left behind
      // would also break the comparison in later ones.
      WriteFile(out / "before.txt", "was here");
      SzError err = ExtractArchive(SZ_FORMAT_7Z, bad.c_str(), out.c_str(), threads);
      EXPECT_FALSE(err.ok());
      EXPECT_EQ(DescribeTree(out),
                (std::vector<std::pair<std::string, std::string>>{{"before.txt", "was here"}}));
    }
  }
}

TEST_F(LzmaFolderTest, StoredCrcOrSizeThatDisagreesFails) {
  fs::path archive = Pack("one.7z", {"-m0=lzma2", "-mf=off", "-mx5"});
  const FolderCoding good = OnlyFolder(archive);
  ASSERT_GT(good.sizes.size(), 2u);
  ASSERT_TRUE(good.has_crcs.back());
  FolderCoding wrong_crc = good;
  wrong_crc.crcs.back() ^= 1;
  FolderCoding wrong_size = good;
  // One byte moves from the second stream to the first, so the total still equals the folder's
  // unpacked size and only the comparison with each entry's own size can fail.
  wrong_size.sizes[0] += 1;
  wrong_size.sizes[1] -= 1;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const std::string n = std::to_string(threads);
    SzError err = ExtractFirstFolder(archive, wrong_crc, threads, "crc" + n);
    EXPECT_FALSE(err.ok());
    EXPECT_NE(err.message.find("CRC"), std::string::npos) << err.message;
    EXPECT_FALSE(ExtractFirstFolder(archive, wrong_size, threads, "size" + n).ok());
    err = ExtractFirstFolder(archive, good, threads, "good" + n);
    EXPECT_TRUE(err.ok()) << err.message;
  }
}

// 7-Zip packing on several threads resets the dictionary every block (c=): the stream then
// decodes in segments side by side, each writing the files its output covers.
class LzmaSegmentsTest : public LzmaFolderTest {
 protected:
  void SetUp() override {
    LzmaFolderTest::SetUp();
    // GTEST_SKIP in the base SetUp returns from that function only, so this one has to check again
    // before it packs anything.
    if (!tool_)
      return;
    // Files that span several segments, files cut by a boundary, empty files between them.
    WriteFile(src_ / "big/whole.bin", Letters(700 * 1024, 77));
    // Sizes go from 5000 to 43883 bytes in steps that do not line up with 128 KiB blocks; empty
    // files come at 0, 10, 20 and 30.
    for (int i = 0; i < 40; ++i) {
      WriteFile(src_ / ("many/m" + std::to_string(i) + ".txt"), Letters(5000 + i * 997, 100 + i));
      if (i % 10 == 0)
        WriteFile(src_ / ("many/e" + std::to_string(i) + ".txt"), "");
    }
    // The text files alone come to about 1.98 million bytes, or some 15 blocks of 128 KiB, well
    // above the four segments the first test wants exceeded.
    archive_ = Pack("chunked.7z", {"-m0=lzma2:d=64k:c=128k", "-mmt4", "-mf=off", "-mhc=off"});
    FolderMap map;
    ASSERT_TRUE(ReadFolderMap(archive_.string(), &map));
    ASSERT_EQ(map.folders.size(), 1u);
    folder_ = map.folders[0];
    ASSERT_TRUE(FindSegments(OpenFileForReadAt(archive_.string()), folder_, &segments_));
  }

  fs::path archive_;
  FolderCoding folder_;
  std::vector<Segment> segments_;
};

TEST_F(LzmaSegmentsTest, SegmentsTileTheStreamAndCutFiles) {
  ASSERT_GT(segments_.size(), 4u);
  // Packed offsets count from the start of the archive, so they begin at the folder's pack_offset;
  // unpacked offsets count from the start of the folder's output.
  uint64_t pack = folder_.pack_offset, unpack = 0;
  for (const Segment& s : segments_) {
    EXPECT_EQ(s.pack_offset, pack);
    EXPECT_EQ(s.unpack_offset, unpack);
    pack += s.pack_size;
    unpack += s.unpack_size;
  }
  EXPECT_EQ(unpack, folder_.unpack_size);
  // At most, not equal: the end marker byte of an LZMA2 stream follows the last chunk and need not
  // belong to a segment.
  EXPECT_LE(pack, folder_.pack_offset + folder_.pack_size);
  // Some file starts before a boundary and ends after it.
  bool cut = false;
  uint64_t start = 0;
  for (uint64_t size : folder_.sizes) {
    // Both comparisons are strict, so a file that starts or ends exactly on a boundary is not cut.
    // A 716800-byte file at 0 with a boundary at 131072 is, since 0 < 131072 < 716800.
    for (const Segment& s : segments_)
      cut |= start < s.unpack_offset && s.unpack_offset < start + size;
    start += size;
  }
  EXPECT_TRUE(cut);
}

TEST_F(LzmaSegmentsTest, AnyNumberOfThreadsGivesTheSameTree) {
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    fs::path out = Dir("out" + std::to_string(threads));
    SzError err = ExtractArchive(SZ_FORMAT_7Z, archive_.c_str(), out.c_str(), threads);
    ASSERT_TRUE(err.ok()) << err.message;
    EXPECT_EQ(DescribeTree(out), DescribeTree(src_));
  }
}

TEST_F(LzmaSegmentsTest, DamagedSegmentFailsAndRemovesEverything) {
  std::string bytes = ReadFileText(archive_);
  // First, middle and last segment: the others still decode, so files they have already written
  // must be removed too.
  for (size_t k : {size_t{0}, segments_.size() / 2, segments_.size() - 1}) {
    SCOPED_TRACE(k);
    std::string damaged = bytes;
    uint64_t at = segments_[k].pack_offset + segments_[k].pack_size / 2;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x21);
    fs::path bad = Dir("bad.7z");
    WriteFile(bad, damaged);
    fs::path out = Dir("out");
    WriteFile(out / "before.txt", "was here");
    SzError err = ExtractArchive(SZ_FORMAT_7Z, bad.c_str(), out.c_str(), 4);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(DescribeTree(out),
              (std::vector<std::pair<std::string, std::string>>{{"before.txt", "was here"}}));
  }
}

TEST_F(LzmaSegmentsTest, WrongCrcOfACutFileFails) {
  // The largest file spans segments; its CRC is made from the parts' CRCs.
  size_t big = static_cast<size_t>(std::max_element(folder_.sizes.begin(), folder_.sizes.end()) -
                                   folder_.sizes.begin());
  ASSERT_TRUE(folder_.has_crcs[big]);
  FolderCoding wrong = folder_;
  wrong.crcs[big] ^= 0x100;
  for (int threads : {2, 4}) {
    SzError err = ExtractFirstFolder(archive_, wrong, threads, "bad" + std::to_string(threads));
    EXPECT_FALSE(err.ok());
    // The message has to name the file, which shows that the mismatch was pinned on the right
    // stream even though several segments supplied its parts.
    EXPECT_NE(err.message.find("whole.bin"), std::string::npos) << err.message;
    EXPECT_FALSE(fs::exists(Dir("bad" + std::to_string(threads))));  // all taken back
    err = ExtractFirstFolder(archive_, folder_, threads, "good" + std::to_string(threads));
    EXPECT_TRUE(err.ok()) << err.message;
  }
}

}  // namespace
}  // namespace sevenzip::plugin
