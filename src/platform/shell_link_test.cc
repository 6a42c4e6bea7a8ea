/*
 * Checks the link encoder against fixed byte offsets as well as against its own decoder, so a
 * mistake shared by both sides still shows in the raw bytes. A round trip through a file covers
 * saving and loading. The property store block is isolated by encoding the same link twice,
 * without and with an application id.
 */
#include "src/platform/shell_link.h"

#include <gtest/gtest.h>

#include "src/platform/prefix.h"

namespace platform {
namespace {

TEST(ShellLinkTest, EncodesThePublicFormat) {
  ShellLink link{L"C:\\Program Files\\Zedmont\\Nimbrel\\Application\\NimbrelLauncher.exe",
                 L"--from \"2\" --launch-proc-name \"NimbrelStore.exe\" ",
                 L"",
                 L"",
                 L"",
                 L""};
  std::string b = EncodeShellLink(link);
  ASSERT_GE(b.size(), 0x4Cu);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x4C);
  // LinkCLSID 00021401-0000-0000-C000-000000000046
  EXPECT_EQ(static_cast<uint8_t>(b[4]), 0x01);
  // The id's first field is stored little-endian, so 00021401 becomes 01 14 02 00; its last byte
  // lands at 4 + 15 = 19.
  EXPECT_EQ(static_cast<uint8_t>(b[5]), 0x14);
  EXPECT_EQ(static_cast<uint8_t>(b[6]), 0x02);
  EXPECT_EQ(static_cast<uint8_t>(b[19]), 0x46);
  // This takes just the low byte of the flags. The empty description, icon and working directory
  // must leave their bits clear, giving 0xA2.
  uint32_t flags = static_cast<uint8_t>(b[20]);
  EXPECT_EQ(flags, 0x2u | 0x20u | 0x80u);  // link info, arguments, Unicode
  EXPECT_NE(b.find("C:\\Program Files\\Zedmont\\Nimbrel\\Application\\NimbrelLauncher.exe"),
            std::string::npos);  // the ANSI base path
  EXPECT_EQ(b.substr(b.size() - 4), std::string(4, '\0'));
  auto back = DecodeShellLink(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, link.target);
  EXPECT_EQ(back->arguments, link.arguments);
}

TEST(ShellLinkTest, UnicodeFieldsRoundTripThroughAFile) {
  ScopedPrefixForTesting prefix;
  ShellLink link{L"C:\\应用\\a.exe", L"--x \"中\" ", L"描述",
                 L"C:\\i.ico",       L"C:\\",        L"Pelivo安装器"};
  // The second path is tried when the first cannot be written, so the load below has to look in
  // both places.
  ASSERT_TRUE(SaveShellLink(link, L"C:\\Users\\Public\\Pelivo.lnk") ||
              SaveShellLink(link, L"C:\\Pelivo.lnk"));
  auto back = LoadShellLink(L"C:\\Pelivo.lnk");
  if (!back)
    back = LoadShellLink(L"C:\\Users\\Public\\Pelivo.lnk");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, link.target);
  EXPECT_EQ(back->arguments, link.arguments);
  EXPECT_EQ(back->description, link.description);
  EXPECT_EQ(back->icon_location, link.icon_location);
  EXPECT_EQ(back->working_dir, link.working_dir);
  EXPECT_EQ(back->app_user_model_id, link.app_user_model_id);
  EXPECT_FALSE(DecodeShellLink("short"));
}

// The application id sits in a property store block that Windows reads: signature, "1SPS"
// storage of the AppUserModel format id, property 5 as VT_LPWSTR with its length in characters.
TEST(ShellLinkTest, AppUserModelIdIsAPropertyStoreBlock) {
  ShellLink link;
  link.target = L"Z:\\opt\\NimbrelInstaller.exe";
  const std::string plain = EncodeShellLink(link);
  link.app_user_model_id = L"Pelivo安装器";
  const std::string b = EncodeShellLink(link);
  ASSERT_GT(b.size(), plain.size());
  // The id's block goes in front of the four closing zero bytes, so it starts where the plain
  // file's terminator stood, and its length is the difference in size.
  const std::string block = b.substr(plain.size() - 4, b.size() - plain.size());
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(block[at]) |
                                 static_cast<uint8_t>(block[at + 1]) << 8 |
                                 static_cast<uint8_t>(block[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(block[at + 3])) << 24);
  };
  EXPECT_EQ(u32(0), block.size());
  EXPECT_EQ(u32(4), 0xA0000009u);
  EXPECT_EQ(block.substr(12, 4), "1SPS");
  const uint8_t format[16] = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                              0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
  EXPECT_EQ(block.substr(16, 16), std::string(reinterpret_cast<const char*>(format), 16));
  // Size, signature, storage size and storage mark take 16 bytes and the format id 16 more; the
  // value's own size is at 32 and its id at 36.
  EXPECT_EQ(u32(36), 5u);      // property id
  EXPECT_EQ(block[41], 0x1F);  // VT_LPWSTR
  EXPECT_EQ(u32(45), 10u);     // 9 characters and the terminating zero
  EXPECT_EQ(b.substr(b.size() - 4), std::string(4, '\0'));

  auto back = DecodeShellLink(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->app_user_model_id, L"Pelivo安装器");
  EXPECT_EQ(back->target, link.target);
  // A truncated block is ignored, not read past.
  auto cut = DecodeShellLink(b.substr(0, b.size() - 20));
  // Of the 20 bytes cut, 4 are the terminator and 16 belong to the block, whose size field now
  // claims more than remains.
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->app_user_model_id, L"");
}

}  // namespace
}  // namespace platform
