/*
 * Checks that a ShellLink is encoded in the binary layout of Windows .lnk files and decodes to the
 * same fields, in memory and through a file. Single header bytes are tested as well, because a
 * round trip alone would pass if the encoder and decoder shared a mistake.
 */
#include "src/common/base/shell_link.h"

#include <gtest/gtest.h>

#include "src/platform/prefix.h"

namespace base {
namespace {

TEST(ShellLinkTest, EncodesThePublicFormat) {
  ShellLink link{L"C:\\Program Files\\Zedmont\\Nimbrel\\Application\\NimbrelLauncher.exe",
                 L"--from \"2\" --launch-proc-name \"NimbrelStore.exe\" ", L"", L"", L""};
  std::string b = EncodeShellLink(link);
  ASSERT_GE(b.size(), 0x4Cu);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x4C);
  // LinkCLSID 00021401-0000-0000-C000-000000000046
  EXPECT_EQ(static_cast<uint8_t>(b[4]), 0x01);
  // The first CLSID field is stored low byte first, so 0x00021401 begins 01 14 02.
  EXPECT_EQ(static_cast<uint8_t>(b[5]), 0x14);
  EXPECT_EQ(static_cast<uint8_t>(b[6]), 0x02);
  EXPECT_EQ(static_cast<uint8_t>(b[19]), 0x46);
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
  platform::ScopedPrefixForTesting prefix;
  ShellLink link{L"C:\\应用\\a.exe", L"--x \"中\" ", L"描述", L"C:\\i.ico", L"C:\\"};
  // The second path is used only if the first save fails, so the load below has to try both.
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
  EXPECT_FALSE(DecodeShellLink("short"));
}

}  // namespace
}  // namespace base
