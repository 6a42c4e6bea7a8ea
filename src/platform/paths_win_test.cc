// Paths on the real Win32 API: known folders are the machine's, Windows paths are host paths, and
// the file system compares names without case.
#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the variable is unset, empty or too long for the buffer. The value is
// normalised so that it can be compared with what the path functions return.
std::wstring Env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? NormalizeWindowsPath(std::wstring(buf, n)) : std::wstring();
}

// A fresh folder under the user's TEMP, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    // The process id keeps test runs that overlap from sharing a folder.
    path_ = JoinWindowsPath(GetKnownFolderPath(KnownFolder::kTemp),
                            L"paths-test-" + std::to_wstring(::GetCurrentProcessId()));
    // Ids are reused, so a folder left by an earlier run that was cut short may still be here.
    RemoveTree(path_);
    CreateDirectoryTree(path_);
  }
  ~ScratchDir() { RemoveTree(path_); }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

TEST(PathsWinTest, KnownFoldersAreTheMachinesOwn) {
  struct Case {
    KnownFolder folder;
    std::wstring expected;  // compared ignoring case
  } cases[] = {
      {KnownFolder::kProgramFiles, L"C:\\Program Files"},
      {KnownFolder::kRoamingAppData, Env(L"APPDATA")},
      {KnownFolder::kTemp, Env(L"TEMP")},
      {KnownFolder::kDesktop, JoinWindowsPath(Env(L"USERPROFILE"), L"Desktop")},
      {KnownFolder::kCommonPrograms,
       JoinWindowsPath(Env(L"ProgramData"), L"Microsoft\\Windows\\Start Menu\\Programs")},
  };
  for (const Case& c : cases) {
    const std::wstring p = GetKnownFolderPath(c.folder);
    // An unset APPDATA or TEMP ends the test here instead of being compared as an empty path.
    ASSERT_FALSE(c.expected.empty());
    EXPECT_TRUE(EqualsIgnoreCase(p, c.expected))
        << WideToUtf8(p) << " vs " << WideToUtf8(c.expected);
    EXPECT_TRUE(IsDirectory(p)) << WideToUtf8(p);
    // TEMP is the case to watch, because the system reports it with a trailing backslash.
    EXPECT_NE(p.back(), L'\\') << WideToUtf8(p);
  }
}

TEST(PathsWinTest, WindowsPathsAreHostPaths) {
  // Only the drive letter changes case: "windows" keeps its spelling, the doubled slash collapses,
  // and x is dropped again by the "..".
  EXPECT_EQ(*ToHostPath(L"c:/windows//system32\\.\\x\\.."), fs::path(L"C:\\windows\\system32"));
  EXPECT_FALSE(ToHostPath(L"relative\\dir").has_value());
  // A letter with no drive behind it.
  const DWORD mask = GetLogicalDrives();
  // Walks down from Y to E and tests the first letter without a drive. If they are all taken,
  // nothing is checked.
  for (wchar_t l = L'Y'; l > L'D'; --l) {
    if ((mask & (1u << (l - L'A'))) == 0) {
      EXPECT_FALSE(ToHostPath(std::wstring(1, l) + L":\\x").has_value()) << char(l);
      break;
    }
  }
  EXPECT_EQ(ToWindowsPath(fs::path(L"C:/Windows/./Fonts/../x")), L"C:\\Windows\\x");
}

TEST(PathsWinTest, ModulePathIsThisTest) {
  const std::wstring self = GetModuleFileNameW();
  // Ties the test to the name its binary is built under.
  EXPECT_TRUE(EqualsIgnoreCase(WindowsBaseName(self), L"platform_test.exe")) << WideToUtf8(self);
  EXPECT_TRUE(PathExists(self));
  EXPECT_FALSE(IsDirectory(self));
  EXPECT_EQ(GetModuleHostPath(), fs::path(self));
}

TEST(PathsWinTest, FileHelpersIgnoreCaseAsTheFileSystemDoes) {
  // The destructor removes the folder even when a check below fails.
  ScratchDir dir;
  const std::wstring deep = JoinWindowsPath(dir.path(), L"Mixed\\Case\\Leaf");
  EXPECT_TRUE(CreateDirectoryTree(deep));
  // The folders were created as "Mixed\Case\Leaf", so this succeeds only if the lookup ignores
  // case.
  EXPECT_TRUE(IsDirectory(JoinWindowsPath(dir.path(), L"MIXED\\case\\LEAF")));
  const std::wstring file = JoinWindowsPath(deep, L"File.txt");
  // The stream closes at the end of the statement. An open handle could make the deletion below
  // fail.
  std::ofstream(fs::path(file)) << "x";
  EXPECT_TRUE(PathExists(JoinWindowsPath(dir.path(), L"mixed\\CASE\\leaf\\FILE.TXT")));
  EXPECT_TRUE(RemoveFileW(JoinWindowsPath(deep, L"file.TXT")));
  EXPECT_FALSE(PathExists(file));
  // The file was already deleted under another spelling, so a second attempt has to fail.
  EXPECT_FALSE(RemoveFileW(file));
  // Removing the top folder under another spelling takes the whole tree with it, which the next
  // check confirms.
  EXPECT_TRUE(RemoveTree(JoinWindowsPath(dir.path(), L"mixed")));
  EXPECT_FALSE(PathExists(deep));
  // An empty path is refused before it reaches the file system.
  EXPECT_FALSE(CreateDirectoryTree(L""));
}

}  // namespace
}  // namespace platform
