/*
 * Checks the path mapping against a real folder tree. Most tests begin with a temporary prefix,
 * whose skeleton is made by the first call that asks for PrefixDir, directly or through a path
 * function. Lookups then run in both directions, and the file helpers are checked by what they
 * leave on disk.
 */
#include "src/platform/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/platform/prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(PathsTest, DrivesMapToPrefixAndHost) {
  ScopedPrefixForTesting prefix;
  fs::path root = PrefixDir();
  EXPECT_EQ(*ToHostPath(L"C:\\Program Files"), root / "drive_c" / "Program Files");
  EXPECT_EQ(*ToHostPath(L"z:\\etc\\hostname"), fs::path("/etc/hostname"));
  EXPECT_FALSE(ToHostPath(L"Q:\\x").has_value());
  EXPECT_FALSE(ToHostPath(L"relative").has_value());
  EXPECT_EQ(ToWindowsPath(root / "drive_c" / "Users"), L"C:\\Users");
  EXPECT_EQ(ToWindowsPath("/usr/bin"), L"Z:\\usr\\bin");

  fs::path d = prefix.path() / "disk_d";
  fs::create_directories(d / "Games");
  // The calls above have already cached a table without this file, so the next lookup also proves
  // that the cache notices it. The temporary stream closes at the end of the statement, before
  // that lookup reads the file.
  std::ofstream(root / "drives.json") << R"({"D": {"path": ")" << d.string() << R"("}})";
  EXPECT_EQ(*ToHostPath(L"D:\\Games"), d / "Games");
  // The folder is also reachable through Z:, but D: has the longer root and wins.
  EXPECT_EQ(ToWindowsPath(d / "Games"), L"D:\\Games");
}

TEST(PathsTest, LookupIgnoresCaseOfExistingEntries) {
  ScopedPrefixForTesting prefix;
  // "Program Files" comes from the skeleton and is found despite the capitals, while x does not
  // exist and keeps its spelling.
  EXPECT_EQ(*ToHostPath(L"C:\\PROGRAM FILES\\x"), PrefixDir() / "drive_c" / "Program Files" / "x");
}

TEST(PathsTest, KnownFoldersExist) {
  ScopedPrefixForTesting prefix;
  for (KnownFolder f : {KnownFolder::kProgramFiles, KnownFolder::kRoamingAppData,
                        KnownFolder::kTemp, KnownFolder::kDesktop, KnownFolder::kCommonPrograms}) {
    std::wstring p = GetKnownFolderPath(f);
    EXPECT_EQ(p.substr(0, 3), L"C:\\");
    EXPECT_TRUE(IsDirectory(p));
  }
  EXPECT_EQ(GetKnownFolderPath(KnownFolder::kProgramFiles), L"C:\\Program Files");
}

TEST(PathsTest, ModulePathIsThisTest) {
  std::wstring self = GetModuleFileNameW();
  // This holds as long as no drive with a root nearer than the host root contains the test binary.
  EXPECT_EQ(self.substr(0, 3), L"Z:\\");
  EXPECT_EQ(*ToHostPath(self), GetModuleHostPath());
}

TEST(PathsTest, FileHelpers) {
  ScopedPrefixForTesting prefix;
  EXPECT_TRUE(CreateDirectoryTree(L"C:\\a\\b\\c"));
  EXPECT_TRUE(IsDirectory(L"C:\\a\\b\\c"));
  std::ofstream(*ToHostPath(L"C:\\a\\b\\f.txt")) << "x";
  EXPECT_TRUE(PathExists(L"C:\\a\\b\\f.txt"));
  EXPECT_TRUE(RemoveFileW(L"C:\\a\\b\\f.txt"));
  // The second removal finds nothing and has to say so.
  EXPECT_FALSE(RemoveFileW(L"C:\\a\\b\\f.txt"));
  EXPECT_TRUE(RemoveTree(L"C:\\a"));
  EXPECT_FALSE(PathExists(L"C:\\a"));
}

}  // namespace
}  // namespace platform
