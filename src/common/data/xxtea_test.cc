/*
 * Checks the cipher by round trips, by fixed vectors in both directions, and by input that must
 * not give the plain text back.
 */
#include "src/common/data/xxtea.h"

#include <gtest/gtest.h>

namespace data {
namespace {

TEST(XxteaTest, RoundTripAcrossLengths) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // The lengths fall around the word boundary: 0, 1, 4 and 5 bytes fill 0, 1, 1 and 2 data words.
  for (const std::string plain : {"", "a", "abcd", "abcde", R"({"name":"应用","size":12345})"}) {
    std::string enc = XxteaEncryptToBase64(plain, key);
    EXPECT_EQ(XxteaDecryptFromBase64(enc, key), plain) << plain;
  }
}

TEST(XxteaTest, KnownVectors) {
  // Computed independently with the reference btea routine (little-endian words + length word).
  EXPECT_EQ(XxteaEncryptToBase64("abcd", "0123456789abcdef"), "T4mbBx4gNns=");
  EXPECT_EQ(XxteaEncryptToBase64(R"({"k":"v"})", "0123456789abcdef"), "zlafiEkdGVukMVzmXAegGQ==");
  // The trailing XYZ lies past the 16 key bytes and must change nothing.
  EXPECT_EQ(XxteaDecryptFromBase64("zlafiEkdGVukMVzmXAegGQ==", "0123456789abcdefXYZ"),
            R"({"k":"v"})");
}

TEST(XxteaTest, WrongKeyOrBadTextGivesNothingUsable) {
  std::string enc = XxteaEncryptToBase64(R"({"k":1})", "machine-one-id-0");
  auto other = XxteaDecryptFromBase64(enc, "machine-two-id-0");
  // A wrong key may give nullopt or garbage; both pass.
  EXPECT_NE(other.value_or(""), R"({"k":1})");
  EXPECT_FALSE(XxteaDecryptFromBase64("not base64!", "k"));
  EXPECT_FALSE(XxteaDecryptFromBase64("", "k"));
}

}  // namespace
}  // namespace data
