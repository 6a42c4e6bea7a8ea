/*
 * Checks the index format from both sides: a valid record must survive encoding and a file round
 * trip, and damaged or contradictory input must decode to nullopt. Most cases start from Sample
 * and alter either its bytes or its slices.
 */
#include "src/kits/teemo/slice_index.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace teemo {
namespace {

// One finished, one partly written and one untouched slice, together covering exactly 1000 bytes.
IndexRecord Sample() {
  IndexRecord r;
  r.url = "http://example.test/a.7z";
  r.total = 1000;
  r.etag = "\"abc\"";
  r.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT";
  r.slices = {{0, 400, 400}, {400, 700, 12}, {700, 1000, 0}};
  return r;
}

void ExpectSame(const IndexRecord& a, const IndexRecord& b) {
  EXPECT_EQ(a.url, b.url);
  EXPECT_EQ(a.total, b.total);
  EXPECT_EQ(a.etag, b.etag);
  EXPECT_EQ(a.last_modified, b.last_modified);
  // The ASSERT leaves this function on a mismatch, so the loop can't index past the end of b.
  ASSERT_EQ(a.slices.size(), b.slices.size());
  for (size_t i = 0; i < a.slices.size(); ++i) {
    EXPECT_EQ(a.slices[i].begin, b.slices[i].begin);
    EXPECT_EQ(a.slices[i].end, b.slices[i].end);
    EXPECT_EQ(a.slices[i].done, b.slices[i].done);
  }
}

TEST(SliceIndexTest, RoundTrips) {
  std::optional<IndexRecord> back = DecodeIndex(EncodeIndex(Sample()));
  ASSERT_TRUE(back);
  ExpectSame(*back, Sample());
}

// Short prefixes fail the size check; longer ones fail because their last 16 bytes are not the MD5
// of what precedes them.
TEST(SliceIndexTest, EveryTornPrefixIsRejected) {
  std::string bytes = EncodeIndex(Sample());
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeIndex(std::string_view(bytes).substr(0, n))) << "length " << n;
  }
}

TEST(SliceIndexTest, EveryFlippedByteIsRejected) {
  std::string bytes = EncodeIndex(Sample());
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string bad = bytes;
    // The XOR changes any byte value, so no iteration tests an intact copy. The damage lands in
    // turn in the magic, the digested body and the digest itself.
    bad[i] = static_cast<char>(bad[i] ^ 0x40);
    EXPECT_FALSE(DecodeIndex(bad)) << "byte " << i;
  }
}

TEST(SliceIndexTest, InconsistentLayoutsAreRejected) {
  const std::vector<std::vector<Slice>> layouts = {
      {},                               // nothing
      {{0, 400, 400}, {500, 1000, 0}},  // gap
      {{0, 400, 401}, {400, 1000, 0}},  // more done than the slice holds
      {{0, 400, 400}, {400, 900, 0}},   // short of the total
      {{0, 600, 0}, {400, 1000, 0}},    // overlap
  };
  for (const auto& slices : layouts) {
    IndexRecord r = Sample();
    r.slices = slices;
    // EncodeIndex doesn't validate, so magic and digest are right here and only the layout check
    // can refuse.
    EXPECT_FALSE(DecodeIndex(EncodeIndex(r)));
  }
}

TEST(SliceIndexTest, FileRoundTripLeavesNoTemporary) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("teemo_index_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "a.7z.efdindex").string();
  ASSERT_TRUE(WriteIndexFile(path, Sample()));
  EXPECT_FALSE(std::filesystem::exists(path + "~"));
  std::optional<IndexRecord> back = ReadIndexFile(path);
  ASSERT_TRUE(back);
  ExpectSame(*back, Sample());
  RemoveIndexFile(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace teemo
