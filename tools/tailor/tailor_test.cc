/*
 * Runs the command-line tool on small made-up images and checks its exit code, its output and the
 * files it leaves. Tests write their inputs under a ScopedPrefixForTesting directory, call the
 * tool through Tailor, then read the results back with the install block reader and the code
 * signature check. The layout under test is image, then signature block, then configuration block
 * at the end. SignedPart and ConfigPart split a file at the start of that last block, and Verify
 * passes both halves to the signature check.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "src/common/base/code_signature.h"
#include "src/nimbrel_install/src/global_config/install_config_reader.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace {

using testing_support::ReadFileText;

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
};

Result Tailor(const std::string& args) {
  testing_support::CommandResult r =
      testing_support::RunCommand(std::string(TAILOR_EXE) + " " + args);
  return {r.exit_code, r.output};
}

TEST(TailorTest, EmbedReplacesAnExistingBlockAndShowPrintsIt) {
  platform::ScopedPrefixForTesting prefix;
  fs::path dir = prefix.path();
  const std::string image(1000, 'I');
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(dir / "in.exe", std::ios::binary) << image;
  std::ofstream(dir / "a.json") << R"({"channel_id":1})"
                                << "\n";
  std::ofstream(dir / "b.json") << R"({"channel_id":22,"app_id":"x"})";

  ASSERT_EQ(Tailor("embed --config " + (dir / "a.json").string() + " --in " +
                   (dir / "in.exe").string() + " --out " + (dir / "one.exe").string())
                .code,
            0);
  // The input is the first run's output, so it already carries a block when the second
  // configuration goes in.
  ASSERT_EQ(Tailor("embed --config " + (dir / "b.json").string() + " --in " +
                   (dir / "one.exe").string() + " --out " + (dir / "two.exe").string())
                .code,
            0);
  Result shown = Tailor("show " + (dir / "two.exe").string());
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, "{\"channel_id\":22,\"app_id\":\"x\"}\n");

  // Replaced, not stacked: the image is followed by exactly one block.
  std::string json;
  uint64_t block = 0;
  ASSERT_EQ(nimbrel::ReadInstallBlock(dir / "two.exe", &json, &block),
            nimbrel::BlockReadResult::kOk);
  // ReadInstallBlock reports the full block length, so a leftover first block would make the file
  // longer than 1000 + block.
  EXPECT_EQ(fs::file_size(dir / "two.exe"), image.size() + block);
  EXPECT_EQ(block % 8, 0u);
}

TEST(TailorTest, ShowAndEmbedFailures) {
  platform::ScopedPrefixForTesting prefix;
  fs::path dir = prefix.path();
  std::ofstream(dir / "plain.exe") << "no block here at all, just bytes of an image....";
  Result none = Tailor("show " + (dir / "plain.exe").string());
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.out.find("compare magic failed."), std::string::npos);
  std::ofstream(dir / "bad.json") << "{not json";
  EXPECT_EQ(Tailor("embed --config " + (dir / "bad.json").string() + " --in " +
                   (dir / "plain.exe").string() + " --out " + (dir / "o.exe").string())
                .code,
            1);
  // A configuration that does not parse must fail before an output file appears.
  EXPECT_FALSE(fs::exists(dir / "o.exe"));
  EXPECT_NE(Tailor("embed --config").code, 0);
}

// The bytes in front of the configuration block, which end with the signature block.
std::string SignedPart(const fs::path& file) {
  // Without a readable block the whole file comes back, so ConfigPart is then empty.
  std::string bytes = ReadFileText(file);
  std::string json;
  uint64_t block = 0;
  if (nimbrel::ReadInstallBlock(file, &json, &block) == nimbrel::BlockReadResult::kOk) {
    // The block sits at the end, so cutting its length off the tail leaves what precedes it: a
    // 1000-byte image plus a block gives back 1000 bytes.
    bytes.resize(bytes.size() - block);
  }
  return bytes;
}

std::string ConfigPart(const fs::path& file) {
  return ReadFileText(file).substr(SignedPart(file).size());
}

// Verifies a file as a predecessor does; `covered` tells whether the configuration is signed.
base::SignatureCheck Verify(const fs::path& file, const std::string& pub, bool* covered) {
  return base::VerifyCodeSignature(SignedPart(file), pub, ConfigPart(file), covered);
}

TEST(TailorTest, SignedInstallersCanBeTailoredInEitherOrder) {
  platform::ScopedPrefixForTesting prefix;
  fs::path dir = prefix.path();
  const std::string image(3000, 'I');
  const std::string key = DEV_PUBLISHER_KEY;
  // The public key is passed to the check as text, while the signing key goes to the tool as a
  // command-line argument.
  const std::string pub = ReadFileText(DEV_PUBLISHER_PUBKEY);
  std::ofstream(dir / "in.exe", std::ios::binary) << image;
  std::ofstream(dir / "a.json") << R"({"channel_id":1})";
  std::ofstream(dir / "b.json") << R"({"channel_id":2})";
  auto embed = [&](const char* cfg, const char* in, const char* out) {
    return Tailor("embed --config " + (dir / cfg).string() + " --in " + (dir / in).string() +
                  " --out " + (dir / out).string())
        .code;
  };

  // Sign, then tailor twice: the signature stays valid and the block is replaced.
  ASSERT_EQ(Tailor("sign --key " + key + " --out " + (dir / "signed.exe").string() + " " +
                   (dir / "in.exe").string())
                .code,
            0);
  // With --out, signing must leave its input untouched.
  EXPECT_EQ(ReadFileText(dir / "in.exe"), image);
  EXPECT_EQ(base::VerifyCodeSignature(ReadFileText(dir / "signed.exe"), pub),
            base::SignatureCheck::kOk);
  ASSERT_EQ(embed("a.json", "signed.exe", "t1.exe"), 0);
  ASSERT_EQ(embed("b.json", "t1.exe", "t2.exe"), 0);
  EXPECT_EQ(Tailor("show " + (dir / "t2.exe").string()).out, "{\"channel_id\":2}\n");
  EXPECT_EQ(SignedPart(dir / "t2.exe"), ReadFileText(dir / "signed.exe"));
  // Starts as true so that the false expected below can only come from the check itself.
  bool covered = true;
  EXPECT_EQ(Verify(dir / "t2.exe", pub, &covered), base::SignatureCheck::kOk);
  EXPECT_FALSE(covered) << "a block added after signing is not the publisher's";

  // Tailor, then sign in place (twice): the signature goes in front of the block, once, and
  // covers the block.
  ASSERT_EQ(embed("a.json", "in.exe", "t3.exe"), 0);
  ASSERT_EQ(Tailor("sign --key " + key + " " + (dir / "t3.exe").string()).code, 0);
  ASSERT_EQ(Tailor("sign --key " + key + " " + (dir / "t3.exe").string()).code, 0);
  EXPECT_EQ(Tailor("show " + (dir / "t3.exe").string()).out, "{\"channel_id\":1}\n");
  std::string signed_part = SignedPart(dir / "t3.exe");
  // Exactly one signature block after two signings: a stacked second one would give 3000 plus
  // twice the block size.
  EXPECT_EQ(signed_part.size(), image.size() + base::kCodeSignatureBlockSize);
  EXPECT_EQ(signed_part.substr(0, image.size()), image);
  EXPECT_EQ(Verify(dir / "t3.exe", pub, &covered), base::SignatureCheck::kOk);
  EXPECT_TRUE(covered);

  // Its block replaced after signing: the signature no longer holds.
  ASSERT_EQ(embed("b.json", "t3.exe", "t4.exe"), 0);
  EXPECT_EQ(Tailor("show " + (dir / "t4.exe").string()).out, "{\"channel_id\":2}\n");
  EXPECT_EQ(Verify(dir / "t4.exe", pub, &covered), base::SignatureCheck::kBadSignature);
}

TEST(TailorTest, SignRefusesKeysThatCannotSign) {
  platform::ScopedPrefixForTesting prefix;
  fs::path dir = prefix.path();
  std::ofstream(dir / "in.exe", std::ios::binary) << "image";
  // One key file exists but holds the public half; the other path is never created.
  for (std::string key : {std::string(DEV_PUBLISHER_PUBKEY), (dir / "missing.pem").string()}) {
    Result r = Tailor("sign --key " + key + " " + (dir / "in.exe").string());
    EXPECT_EQ(r.code, 1) << key;
    // No --out is given, so signing would rewrite this file; a refused key must leave its bytes as
    // they were.
    EXPECT_EQ(ReadFileText(dir / "in.exe"), "image") << key;
  }
  EXPECT_NE(Tailor("sign " + (dir / "in.exe").string()).code, 0);
}

}  // namespace
