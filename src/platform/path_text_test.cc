// Windows path text rules: the same in both builds.
#include <gtest/gtest.h>

#include "src/platform/paths.h"

namespace platform {
namespace {

TEST(PathsTest, NormalizeWindowsPath) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"c:/Program Files//Zedmont\\", L"C:\\Program Files\\Zedmont"},
      {L"\\\\?\\D:\\a\\.\\b\\..\\c", L"D:\\a\\c"},
      {L"\\\\.\\e:", L"E:\\"},
      {L"C:\\..\\..\\x", L"C:\\x"},
      {L"relative/dir", L"relative\\dir"},
  };
  // The second row pushes a and b, drops b at "..", then pushes c. The last row has no drive
  // letter, so only its slash changes.
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeWindowsPath(c.in), c.out) << c.in;
}

TEST(PathsTest, JoinAndSplit) {
  EXPECT_EQ(JoinWindowsPath(L"C:\\a\\", L"\\b"), L"C:\\a\\b");
  EXPECT_EQ(WindowsDirName(L"C:\\a\\b.txt"), L"C:\\a");
  // The root keeps its backslash, since "C:" alone means the current folder of that drive.
  EXPECT_EQ(WindowsDirName(L"C:\\b.txt"), L"C:\\");
  EXPECT_EQ(WindowsBaseName(L"C:\\a\\b.txt"), L"b.txt");
}

}  // namespace
}  // namespace platform
