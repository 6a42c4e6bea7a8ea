/*
 * Checks how drives.json and the host combine into a DriveInfo: a configured value wins, an
 * explicit null makes the query fail, and an absent key leaves what the host reports. Each test
 * sets up its own prefix first, because the lookups read the drive table from there.
 */
#include "src/platform/drives.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/platform/prefix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A described machine: a USB NTFS disk, a FAT32 fixed disk and a 15 GiB SSD.
void WriteMachine(const fs::path& prefix) {
  // The "missing" folder named by H is deliberately not created, so that H has a table entry but
  // is not a present drive.
  for (const char* d : {"e", "f", "g"})
    fs::create_directories(prefix / d);
  std::ofstream(prefix / "drives.json") << R"({
    "C": {"bus": "sata", "disk_number": 0, "trim": false, "seek_penalty": true,
          "rotation_rate": 7200, "free_bytes": 500000000000},
    "E": {"path": "e", "bus": "usb", "file_system": "NTFS", "disk_number": 1, "type": "fixed",
          "label": "备份"},
    "F": {"path": "f", "file_system": "FAT32", "bus": "sata", "disk_number": 2},
    "G": {"path": "g", "bus": "nvme", "disk_number": 3, "trim": true, "seek_penalty": false,
          "rotation_rate": 1, "free_bytes": 16106127360, "read_only": false},
    "H": {"path": "missing"}
  })";
}

TEST(DrivesTest, DescribedMachineReportsEachProperty) {
  ScopedPrefixForTesting prefix;
  WriteMachine(PrefixDir());
  std::vector<DriveInfo> drives = EnumerateDrives();
  std::wstring letters;
  for (const DriveInfo& d : drives)
    letters.push_back(d.letter);
  EXPECT_EQ(letters, L"CEFGZ");  // H has no folder: not present

  auto c = GetDriveInfo(L'c');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, DriveType::kFixed);
  // C sets no "file_system", so this value comes from the host probe, unlike the configured one of
  // E.
  EXPECT_EQ(c->file_system, L"NTFS");
  EXPECT_EQ(c->bus, BusType::kSata);
  // Comparing the optional itself checks two things: the field is set, and it is false. An unset
  // field would not be equal.
  EXPECT_EQ(c->trim, false);
  EXPECT_EQ(c->seek_penalty, true);
  EXPECT_EQ(c->rotation_rate, 7200u);
  EXPECT_EQ(c->free_bytes, 500000000000ull);

  auto e = GetDriveInfo(L'E');
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bus, BusType::kUsb);
  EXPECT_EQ(e->disk_number, 1u);
  EXPECT_EQ(e->file_system, L"NTFS");
  EXPECT_EQ(e->label, L"备份");
  EXPECT_EQ(c->label, L"");  // no label: none, as on a freshly formatted volume

  auto f = GetDriveInfo(L'F');
  EXPECT_EQ(f->file_system, L"FAT32");

  auto g = GetDriveInfo(L'G');
  EXPECT_EQ(g->bus, BusType::kNvme);
  EXPECT_EQ(g->trim, true);
  EXPECT_EQ(g->seek_penalty, false);
  EXPECT_EQ(g->rotation_rate, 1u);
  EXPECT_EQ(g->free_bytes, 16106127360ull);
  // Bits 2, 4, 5, 6 and 25 are C, E, F, G and Z; H is absent here as well.
  EXPECT_EQ(GetLogicalDriveMask(), (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 25));
}

TEST(DrivesTest, NullMeansTheQueryFails) {
  ScopedPrefixForTesting prefix;
  // The file must be in place before the first lookup in this prefix.
  std::ofstream(PrefixDir() / "drives.json")
      << R"({"C": {"bus": null, "trim": null, "file_system": null, "disk_number": null}})";
  auto c = GetDriveInfo(L'C');
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->bus);
  EXPECT_FALSE(c->trim);
  EXPECT_FALSE(c->file_system);
  EXPECT_FALSE(c->disk_number);
}

// With no drives.json written, C and Z still exist and every property comes from the host or the
// built-in defaults.
TEST(DrivesTest, HostDefaults) {
  ScopedPrefixForTesting prefix;
  auto c = GetDriveInfo(L'C');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, DriveType::kFixed);
  EXPECT_EQ(c->file_system, L"NTFS");  // a local Linux file system
  EXPECT_GT(c->free_bytes, 0u);
  EXPECT_FALSE(c->read_only);
  // The host root is reachable as Z: but is not a disk of the machine.
  EXPECT_EQ(GetDriveInfo(L'Z')->type, DriveType::kRemote);
  // A letter without a root gives nullopt, not an empty description.
  EXPECT_FALSE(GetDriveInfo(L'Q'));
}

}  // namespace
}  // namespace platform
