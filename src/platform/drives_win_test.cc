// Drives on the real Win32 API: what the layer reports is what Windows' own calls say.
#include <windows.h>

#include <gtest/gtest.h>

#include "src/platform/drives.h"
#include "src/platform/text.h"

namespace platform {
namespace {

TEST(DrivesWinTest, EveryDriveInTheMaskIsReportedAsWindowsSeesIt) {
  const DWORD mask = GetLogicalDrives();
  EXPECT_EQ(GetLogicalDriveMask(), mask);
  ASSERT_NE(mask & (1u << 2), 0u);  // C:
  std::wstring letters;
  for (const DriveInfo& d : EnumerateDrives())
    letters.push_back(d.letter);
  std::wstring expected;
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    if (mask & (1u << (l - L'A')))
      expected.push_back(l);
  }
  // String equality also pins the order: A to Z, no letter twice.
  EXPECT_EQ(letters, expected);

  auto c = GetDriveInfo(L'c');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->letter, L'C');
  EXPECT_EQ(c->host_dir, std::filesystem::path(L"C:\\"));
  EXPECT_EQ(c->type, DriveType::kFixed);
  // This cast holds only while DriveType's enumerators keep the numbers GetDriveTypeW returns.
  EXPECT_EQ(static_cast<UINT>(c->type), GetDriveTypeW(L"C:\\"));
  wchar_t fs_name[MAX_PATH + 1] = {};
  ASSERT_TRUE(
      GetVolumeInformationW(L"C:\\", nullptr, 0, nullptr, nullptr, nullptr, fs_name, MAX_PATH + 1));
  EXPECT_EQ(c->file_system, std::wstring(fs_name));
  ULARGE_INTEGER free_to_caller{}, total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &free_to_caller, &total, nullptr));
  EXPECT_EQ(c->total_bytes, total.QuadPart);
  EXPECT_GT(c->total_bytes, 0u);
  // Free space can change between two queries, so it is only bounded by the total, not compared
  // with free_to_caller.
  EXPECT_LE(c->free_bytes, c->total_bytes);
  EXPECT_FALSE(c->read_only);
}

TEST(DrivesWinTest, AbsentLettersHaveNoInfo) {
  const DWORD mask = GetLogicalDrives();
  // Walks down from Y to D and checks the first unassigned letter it meets.
  for (wchar_t l = L'Y'; l > L'C'; --l) {
    if ((mask & (1u << (l - L'A'))) == 0) {
      EXPECT_FALSE(GetDriveInfo(l).has_value()) << char(l);
      break;
    }
  }
  // Characters outside A to Z have no mask bit: L'1' - L'A' is -16.
  for (wchar_t bad : {L'1', L'?', L'\0'})
    EXPECT_FALSE(GetDriveInfo(bad).has_value());
}

}  // namespace
}  // namespace platform
