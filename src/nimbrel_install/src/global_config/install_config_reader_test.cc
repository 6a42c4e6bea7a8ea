/*
 * Exercises the install-block reader on files built for the purpose: filler bytes in place of an
 * executable, then a region and its trailer. Write puts the bytes under a temporary prefix;
 * ReadFile runs ReadInstallConfigFromFile on them and hands back the JSON together with the log.
 * The JSON is empty for the failures alike, so the log text is what tells one from another.
 */
#include "src/nimbrel_install/src/global_config/install_config_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "src/common/base/md5.h"
#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/nimbrel_install/src/global_config/testing/log_capture.h"
#include "src/platform/prefix.h"

namespace nimbrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

const std::string kImage(4096, 'P');  // stands for the executable image
const std::string kJson = R"({"channel_id":80000,"report_info":{"source_id":1}})";

struct Result {
  std::string json;
  std::string log;
};

Result ReadFile(const fs::path& file) {
  testing::LogCapture log;
  GlobalConfig config({});
  ReadInstallConfigFromFile(file, config);
  // The reader fills two fields, which must agree on success and also on failure, where both stay
  // empty.
  EXPECT_EQ(config.install_json.get(), config.install_json_copy.get());
  return {config.install_json.get(), log.Finish()};
}

fs::path Write(const fs::path& dir, const std::string& bytes) {
  fs::path p = dir / "installer.exe";
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

TEST(InstallConfigReaderTest, ValidBlockGivesTheJson) {
  platform::ScopedPrefixForTesting prefix;
  std::string block = BuildInstallBlock(kJson);
  EXPECT_EQ((block.size() - kInstallTrailerSize) % 8, 0u);
  Result r = ReadFile(Write(prefix.path(), kImage + block));
  EXPECT_EQ(r.json, kJson);
}

TEST(InstallConfigReaderTest, Failures) {
  platform::ScopedPrefixForTesting prefix;
  std::string block = BuildInstallBlock(kJson);
  std::string damaged = block;
  // Turns the h of channel_id into i (0x68 to 0x69). The JSON stays well formed, so the digest has
  // to catch it.
  damaged[3] ^= 0x01;  // inside the JSON region
  std::string huge = block;
  const size_t len_at = block.size() - kInstallTrailerSize + 2;
  // The length is little-endian and this is its top byte, so L becomes at least 0x10000000, about
  // 268 million bytes.
  huge[len_at + 3] = 0x10;  // L far beyond the file
  std::string zero_len = block;
  for (int i = 0; i < 4; ++i)
    zero_len[len_at + i] = 0;
  struct Case {
    std::string bytes;
    const char* log;
  } cases[] = {
      {kImage, "compare magic failed."},
      {kImage + damaged, "install json md5 mismatch"},
      {kImage + huge, "ReadFile failed."},
      {kImage + zero_len, "compare magic failed."},
      {"tiny", "ReadFile read magic block failed."},
  };
  for (const Case& c : cases) {
    Result r = ReadFile(Write(prefix.path(), c.bytes));
    EXPECT_EQ(r.json, "") << c.log;
    EXPECT_THAT(r.log, HasSubstr(c.log));
  }
  Result missing = ReadFile(prefix.path() / "does-not-exist.exe");
  EXPECT_THAT(missing.log, HasSubstr("GetFileSizeEx failed."));
}

TEST(InstallConfigReaderTest, LowerCaseDigestAndShortJsonAreAccepted) {
  platform::ScopedPrefixForTesting prefix;
  // A region longer than its JSON: the text ends at the first zero, the digest covers it all.
  std::string region = kJson + std::string(19, '\0');
  std::string md5 = base::Md5Hex(region);
  for (char& ch : md5)
    ch = static_cast<char>(std::tolower(ch));
  // Built by hand: the magic in bytes 0 and 1, the length in 2 to 5, the digest in 6 to 37. The
  // region has 50 + 19 = 69 bytes, stored as hex 45 00 00 00, so its size need not be a multiple
  // of 8.
  std::string trailer(kInstallTrailerSize, '\0');
  trailer[0] = static_cast<char>(0xF4);
  trailer[1] = 0x0E;
  uint32_t len = static_cast<uint32_t>(region.size());
  for (int i = 0; i < 4; ++i)
    trailer[2 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  trailer.replace(6, 32, md5);
  Result r = ReadFile(Write(prefix.path(), kImage + region + trailer));
  EXPECT_EQ(r.json, kJson);
}

}  // namespace
}  // namespace nimbrel
