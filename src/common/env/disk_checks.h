#pragma once
// Drive tests behind the default folders, the browse check and the disk facts sent to servers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace env {

bool IsUsbVolume(wchar_t letter);
std::optional<std::wstring> GetFileSystemName(wchar_t letter);
// NTFS or ReFS, ignoring case; false for letters outside A to Z.
bool IsNtfsOrRefs(wchar_t letter);
// A test file can be written (and is removed again) in the drive root.
bool IsDriveWritable(wchar_t letter);

struct BestDrive {
  wchar_t letter = L'C';
  uint64_t free_bytes = 0;
};
// Fixed, NTFS/ReFS, not USB, writable drive from C to Z with the most free bytes (a later letter
// wins a tie); C and 0 when none qualifies.
BestDrive GetBestDataDrive();

// Physical disk number -> letters of its fixed volumes, in letter order.
using DiskMap = std::map<uint32_t, std::vector<wchar_t>>;
DiskMap BuildDiskMap();

struct SsdChoice {
  std::optional<wchar_t> best_letter;
  uint64_t best_gib = 0;
  std::vector<wchar_t> ssd_letters;  // every letter found on a solid-state disk, in order
};
SsdChoice FindBestSsdDrive(const DiskMap& map, bool strict);

// Writes "VDIImageDiscType" (1 when the system image folder is on a solid-state disk).
void UpdateVdiDiscType();
// Cached value, else starts the update once and reads the registry (0 uncached when absent).
int64_t GetVdiDiscType();
void ResetVdiDiscTypeForTesting();

}  // namespace env
