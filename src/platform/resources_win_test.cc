// Resources on the real Win32 API: files of a manifest are PE resources of this test program.
#include <windows.h>
// After windows.h, whose FindResource macro it takes back.
#include "src/platform/resources.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "src/platform/testing/win_test_util.h"

namespace platform {
namespace {

std::string ReadSource(const char* name) {
  const std::wstring dir = testing::BesideThisProgram(L"win_resources");
  std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ResourcesWinTest, ManifestFilesArePeResourcesFoundByTypeAndId) {
  struct Case {
    const char* type;
    int id;
    const char* file;  // nullptr: not found
  } cases[] = {
      {"CUSTOM", 103, "custom.bin"}, {"ZIPRES", 102, "skin.bin"},
      {"custom", 103, "custom.bin"}, {"ZIPRES", 103, nullptr},
      {"CUSTOM", 104, nullptr},      {"CUSTOM", 0x10000 + 103, nullptr},
  };
  for (const Case& c : cases) {
    auto r = FindResource(c.type, c.id);
    if (!c.file) {
      EXPECT_FALSE(r) << c.type << " " << c.id;
      continue;
    }
    ASSERT_TRUE(r) << c.type << " " << c.id;
    const std::string want = ReadSource(c.file);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(std::string(r->begin(), r->end()), want);
  }
  // They really are in the image, where Windows tools see them.
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(103), L"CUSTOM"), nullptr);
}

}  // namespace
}  // namespace platform
