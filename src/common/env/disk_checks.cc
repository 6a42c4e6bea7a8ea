/*
 * Answers questions about drives by asking the platform layer afresh on each call; only the disk
 * type of the system image is cached. The single-letter tests are the building blocks:
 * GetBestDataDrive combines them to pick a drive, while FindBestSsdDrive works on the map made by
 * BuildDiskMap. UpdateVdiDiscType turns the solid-state letters into a registry value, and
 * GetVdiDiscType starts that work, reads the value back and caches it.
 */
#include "src/common/env/disk_checks.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/probe_tasks.h"
#include "src/platform/drives.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace env {

namespace {

wchar_t Upper(wchar_t letter) {
  return (letter >= L'a' && letter <= L'z') ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
}

// Folds case first, so 'e' passes like 'E', while '1' fails before a drive is queried.
bool InRange(wchar_t letter) {
  letter = Upper(letter);
  return letter >= L'A' && letter <= L'Z';
}

// -1 marks an empty cache; UpdateVdiDiscType writes 0 or 1, so its values cannot be mistaken for
// the mark.
std::atomic<int64_t> g_vdi_cache{-1};
// Held by pointer because a once_flag can be neither reset nor assigned; starting over means
// swapping in a new one.
std::once_flag* g_vdi_once = new std::once_flag();

}  // namespace

bool IsUsbVolume(wchar_t letter) {
  if (!InRange(letter))
    return false;
  auto drive = platform::GetDriveInfo(letter);
  return drive && drive->bus == platform::BusType::kUsb;
}

std::optional<std::wstring> GetFileSystemName(wchar_t letter) {
  if (!InRange(letter))
    return std::nullopt;
  auto drive = platform::GetDriveInfo(letter);
  if (!drive)
    return std::nullopt;
  return drive->file_system;
}

bool IsNtfsOrRefs(wchar_t letter) {
  auto fs = GetFileSystemName(letter);
  return fs &&
         (platform::EqualsIgnoreCase(*fs, L"NTFS") || platform::EqualsIgnoreCase(*fs, L"ReFS"));
}

bool IsDriveWritable(wchar_t letter) {
  if (!InRange(letter))
    return false;
  auto drive = platform::GetDriveInfo(letter);
  if (!drive || drive->read_only)
    return false;
  std::wstring root = std::wstring(1, Upper(letter)) + L":\\";
  auto host = platform::ToHostPath(root + L"nimbrel_temp.txt");
  if (!host)
    return false;
  // 57 UTF-16 characters: the size is what matters, not the text.
  static const std::u16string kText = u"Nimbrel installer drive write test - safe to delete it!!!";
  static_assert(sizeof(u"Nimbrel installer drive write test - safe to delete it!!!") / 2 - 1 == 57);
  bool ok;
  {
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    // Writes 57 * 2 = 114 bytes; size() leaves out the terminator.
    out.write(reinterpret_cast<const char*>(kText.data()),
              static_cast<std::streamsize>(kText.size() * 2));
    // Buffered bytes may reach the disk only at close, so a full disk can show up here; fail() is
    // read afterwards to include that.
    out.close();
    ok = !out.fail();
  }
  std::error_code ec;
  // Runs after a failed write too. The error_code overload keeps a failed delete from throwing,
  // and the answer stays that of the write.
  std::filesystem::remove(*host, ec);
  return ok;
}

BestDrive GetBestDataDrive() {
  BestDrive best;
  bool found = false;
  for (const platform::DriveInfo& d : platform::EnumerateDrives()) {
    if (d.letter < L'C' || d.letter > L'Z')
      continue;
    if (d.type != platform::DriveType::kFixed)
      continue;
    // The write test comes last because it creates a file: short-circuiting spares the drives
    // already ruled out by file system or bus.
    if (!IsNtfsOrRefs(d.letter) || IsUsbVolume(d.letter) || !IsDriveWritable(d.letter))
      continue;
    if (!found || d.free_bytes >= best.free_bytes) {
      best = {d.letter, d.free_bytes};
      found = true;
    }
  }
  return found ? best : BestDrive{L'C', 0};
}

DiskMap BuildDiskMap() {
  DiskMap map;
  for (const platform::DriveInfo& d : platform::EnumerateDrives()) {
    // Without a disk number a volume has no key in the map, so it is left out.
    if (d.type != platform::DriveType::kFixed || !d.disk_number)
      continue;
    map[*d.disk_number].push_back(d.letter);
  }
  return map;
}

SsdChoice FindBestSsdDrive(const DiskMap& map, bool strict) {
  SsdChoice choice;
  for (const auto& [disk, letters] : map) {
    if (letters.empty())
      continue;
    // Physical-disk properties are the same for every volume of the disk.
    auto first = platform::GetDriveInfo(letters.front());
    if (!first)
      continue;
    // Solid until a property says otherwise, so a disk whose three answers are all absent counts
    // as solid. Trim reported false, a seek penalty or a rate such as 7200 each rules it out; a
    // rate of 1 does not.
    bool solid = true;
    if (first->trim)
      solid = *first->trim;
    if (first->seek_penalty && *first->seek_penalty)
      solid = false;
    if (first->rotation_rate && *first->rotation_rate >= 2)
      solid = false;
    if (!solid)
      continue;
    choice.ssd_letters.insert(choice.ssd_letters.end(), letters.begin(), letters.end());
    wchar_t disk_best = 0;
    uint64_t disk_gib = 0;
    for (wchar_t l : letters) {
      auto info = platform::GetDriveInfo(l);
      // Whole GiB, rounded down: 107374182400 >> 30 is 100. Volumes less than 1 GiB apart can
      // therefore tie, and the earlier letter is kept.
      uint64_t gib = info ? (info->free_bytes >> 30) : 0;
      if (disk_best == 0 || gib > disk_gib) {
        disk_best = l;
        disk_gib = gib;
      }
    }
    // best_gib starts at 0, so a volume with less than 1 GiB free is not chosen, and on a tie the
    // lower disk number stays.
    if (disk_gib > choice.best_gib &&
        (!strict || (!IsUsbVolume(disk_best) && IsNtfsOrRefs(disk_best)))) {
      choice.best_letter = disk_best;
      choice.best_gib = disk_gib;
    }
  }
  return choice;
}

void UpdateVdiDiscType() {
  auto& loc = base::ProductLocations::Instance();
  // Passing false is enough: strict limits only best_letter, and just ssd_letters is used here.
  SsdChoice choice = FindBestSsdDrive(BuildDiskMap(), false);
  int64_t value = 0;
  if (!choice.ssd_letters.empty()) {
    std::wstring folder = loc.GetVersionedFolder(base::kComponentImage);
    if (!folder.empty()) {
      wchar_t letter = Upper(folder[0]);
      for (wchar_t l : choice.ssd_letters) {
        if (Upper(l) == letter)
          value = 1;
      }
    }
  }
  // Written for 0 as well, since GetVdiDiscType takes a missing value to mean that no answer
  // exists yet.
  base::WriteRegQword(platform::Hive::kLocalMachine, loc.root_key(), L"VDIImageDiscType", value);
}

int64_t GetVdiDiscType() {
  int64_t cached = g_vdi_cache.load();
  if (cached != -1)
    return cached;
  std::call_once(*g_vdi_once, [] { StartProbeTask(UpdateVdiDiscType); });
  const std::wstring& root = base::ProductLocations::Instance().root_key();
  // The probe may not have written its value yet. The 0 returned here is not cached, so later
  // calls look again.
  if (!base::RegQwordExists(root, L"VDIImageDiscType"))
    return 0;
  int64_t v = base::ReadRegQword(platform::Hive::kLocalMachine, root, L"VDIImageDiscType", 0);
  g_vdi_cache.store(v);
  return v;
}

void ResetVdiDiscTypeForTesting() {
  g_vdi_cache.store(-1);
  g_vdi_once = new std::once_flag();  // the old flag may still be referenced by a finished call
}

}  // namespace env
