#pragma once
// Logical drives and what Windows would report about them. Properties not set in
// <prefix>/drives.json come from the host (statvfs, /sys/block, the mount table).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class DriveType {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdrom = 5
};

// STORAGE_BUS_TYPE values.
enum class BusType : uint32_t {
  kUnknown = 0,
  kScsi = 1,
  kAtapi = 2,
  kAta = 3,
  kUsb = 7,
  kSata = 11,
  kSd = 12,
  kNvme = 17,
  kVirtual = 14
};

struct DriveInfo {
  wchar_t letter = L'C';
  std::filesystem::path host_dir;
  DriveType type = DriveType::kFixed;
  std::optional<std::wstring> file_system;  // "NTFS", "FAT32", "exFAT"...; nullopt: query fails
  std::optional<BusType> bus;               // nullopt: property query fails
  std::optional<uint32_t> disk_number;      // physical disk; nullopt: no device number
  std::optional<bool> trim;                 // nullopt: trim query fails
  std::optional<bool> seek_penalty;         // nullopt: seek-penalty query fails
  std::optional<uint32_t> rotation_rate;    // ATA word 217; nullopt: identify fails
  std::wstring label;  // volume label; empty when the volume has none (a fresh format)
  bool read_only = false;
  uint64_t free_bytes = 0;  // available to the caller
  uint64_t total_bytes = 0;
};

// Present drives in letter order (the logical drive mask).
std::vector<DriveInfo> EnumerateDrives();
std::optional<DriveInfo> GetDriveInfo(wchar_t letter);
uint32_t GetLogicalDriveMask();

}  // namespace platform
