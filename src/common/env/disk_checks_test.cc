/*
 * Checks the drive tests against machines described in JSON. Each test takes a scoped prefix,
 * writes drives.json into it through DescribeMachine and only then calls the probes, which read
 * that description. The cases cover the choice of a data drive, the solid-state rules, ties and
 * the fallback.
 */
#include "src/common/env/disk_checks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/platform/prefix.h"

namespace env {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = 1ull << 30;

// Writes <prefix>/drives.json; every drive other than C gets a folder of its own.
void DescribeMachine(const std::string& json, std::initializer_list<const char*> folders) {
  fs::path root = platform::PrefixDir();
  for (const char* f : folders)
    fs::create_directories(root / f);
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // probe reads it.
  std::ofstream(root / "drives.json") << json;
}

// C: a spinning SATA disk with 200 GiB free.
const char kHddC[] = R"("C": {"bus": "sata", "disk_number": 0, "trim": false, "seek_penalty": true,
                              "rotation_rate": 7200, "free_bytes": 214748364800})";

TEST(DiskChecksTest, OnlyC) {
  platform::ScopedPrefixForTesting prefix;
  DescribeMachine(std::string("{") + kHddC + "}", {});
  BestDrive best = GetBestDataDrive();
  EXPECT_EQ(best.letter, L'C');
  // 214748364800 bytes are exactly 200 * 2^30.
  EXPECT_EQ(best.free_bytes, 200 * kGiB);
  // The C disk fails all three solid-state rules: no trim, a seek penalty and a rate of 7200.
  SsdChoice ssd = FindBestSsdDrive(BuildDiskMap(), true);
  EXPECT_FALSE(ssd.best_letter);
  EXPECT_TRUE(ssd.ssd_letters.empty());
}

TEST(DiskChecksTest, UsbAndFat32DisksAreNeverDataDrives) {
  platform::ScopedPrefixForTesting prefix;
  DescribeMachine(std::string("{") + kHddC + R"(,
    "E": {"path": "e", "bus": "usb", "file_system": "NTFS", "disk_number": 1, "trim": true, "seek_penalty": false,
          "free_bytes": 999999999999},
    "F": {"path": "f", "bus": "sata", "file_system": "FAT32", "disk_number": 2, "trim": true, "seek_penalty": false,
          "free_bytes": 999999999999}})",
                  {"e", "f"});
  EXPECT_TRUE(IsUsbVolume(L'E'));
  EXPECT_FALSE(IsUsbVolume(L'F'));
  EXPECT_TRUE(IsNtfsOrRefs(L'e'));
  EXPECT_FALSE(IsNtfsOrRefs(L'F'));
  EXPECT_EQ(GetFileSystemName(L'F'), L"FAT32");
  // E and F have far more free space than C, but E is dropped for its bus and F for its file
  // system.
  EXPECT_EQ(GetBestDataDrive().letter, L'C');
  // Both count as solid-state, but strict mode never picks them.
  SsdChoice strict = FindBestSsdDrive(BuildDiskMap(), true);
  EXPECT_FALSE(strict.best_letter);
  EXPECT_EQ(strict.ssd_letters, (std::vector<wchar_t>{L'E', L'F'}));
  SsdChoice loose = FindBestSsdDrive(BuildDiskMap(), false);
  // 999999999999 >> 30 is 931 for both. Disk 1 is visited before disk 2 and an equal figure does
  // not replace the choice, so E stays.
  EXPECT_EQ(loose.best_letter, L'E');  // first of the tie on GiB
}

TEST(DiskChecksTest, SolidStateRules) {
  // Each row varies only the properties of D. C stays a spinning disk, so a letter in ssd_letters
  // can only come from D.
  struct Case {
    const char* props;
    bool solid;
  } cases[] = {
      {R"("trim": true, "seek_penalty": false, "rotation_rate": 1)", true},
      {R"("trim": false, "seek_penalty": false)", false},  // no trim: not counted
      {R"("trim": null, "seek_penalty": null, "rotation_rate": null)", true},  // all queries fail
      {R"("trim": true, "seek_penalty": true)", false},
      {R"("trim": true, "rotation_rate": 5400)", false},
  };
  for (const Case& c : cases) {
    // A new prefix for each row keeps the drives.json of one case away from the next.
    platform::ScopedPrefixForTesting prefix;
    DescribeMachine(std::string("{") + kHddC + R"(, "D": {"path": "d", "disk_number": 1,
                    "free_bytes": 107374182400, )" +
                        c.props + "}}",
                    {"d"});
    SsdChoice ssd = FindBestSsdDrive(BuildDiskMap(), true);
    EXPECT_EQ(!ssd.ssd_letters.empty(), c.solid) << c.props;
    if (c.solid) {
      EXPECT_EQ(ssd.best_letter, L'D');
      // 107374182400 >> 30 is 100.
      EXPECT_EQ(ssd.best_gib, 100u);
    }
  }
}

TEST(DiskChecksTest, TieOnFreeBytesGoesToTheLaterLetter) {
  platform::ScopedPrefixForTesting prefix;
  // Type and file system are left out, and D still qualifies, so the defaults describe a fixed
  // NTFS or ReFS drive.
  DescribeMachine(R"({"C": {"free_bytes": 1000, "disk_number": 0},
                      "D": {"path": "d", "free_bytes": 1000, "disk_number": 1},
                      "E": {"path": "e", "free_bytes": 1000, "disk_number": 1, "read_only": true}})",
                  {"d", "e"});
  // C and D tie at 1000 bytes and the later one wins.
  EXPECT_EQ(GetBestDataDrive().letter, L'D');  // E is read-only
  EXPECT_FALSE(IsDriveWritable(L'E'));
  EXPECT_TRUE(IsDriveWritable(L'D'));
  EXPECT_FALSE(fs::exists(platform::PrefixDir() / "d" / "nimbrel_temp.txt"));
  // Being read-only does not keep E out of the map: it shares disk 1 with D.
  EXPECT_EQ(BuildDiskMap(), (DiskMap{{0, {L'C'}}, {1, {L'D', L'E'}}}));
}

TEST(DiskChecksTest, NoQualifyingDriveGivesCAndZero) {
  platform::ScopedPrefixForTesting prefix;
  DescribeMachine(R"({"C": {"file_system": "FAT32"}})", {});
  BestDrive best = GetBestDataDrive();
  EXPECT_EQ(best.letter, L'C');
  EXPECT_EQ(best.free_bytes, 0u);
  // '1' is refused as no letter, while Q is a valid letter with no drive behind it; both give
  // false.
  EXPECT_FALSE(IsNtfsOrRefs(L'1'));
  EXPECT_FALSE(IsUsbVolume(L'Q'));
}

}  // namespace
}  // namespace env
