/*
 * Checks the digests against known values, the block-wise file path against the in-memory one, and
 * the case-blind comparison.
 */
#include "src/common/base/md5.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/platform/prefix.h"

namespace base {
namespace {

TEST(Md5Test, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "D495655882F9D46F63A4F23FEACB0C09");
  EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5Test, FileDigestAcrossBlocks) {
  platform::ScopedPrefixForTesting prefix;
  // 204807 bytes need four reads, the last one partial, so a dropped tail would change the digest.
  std::string data(200 * 1024 + 7, 'x');
  auto path = prefix.path() / "f.bin";
  std::ofstream(path, std::ios::binary) << data;
  EXPECT_EQ(FileMd5Hex(path), Md5Hex(data));
  EXPECT_EQ(FileMd5Hex(prefix.path() / "missing"), "null");
}

TEST(Md5Test, ComparisonIgnoresCase) {
  EXPECT_TRUE(Md5Equals("d41d8cd98f00b204e9800998ecf8427e", "D495655882F9D46F63A4F23FEACB0C09"));
  // The two differ in the last digit alone.
  EXPECT_FALSE(Md5Equals("D495655882F9D46F63A4F23FEACB0C09", "D456284BD9EFE5E50B7F6DD89456E04B"));
}

}  // namespace
}  // namespace base
