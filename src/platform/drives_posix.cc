/*
 * Describes drives on a Linux host in the terms a Windows program expects. The drive table gives
 * each letter a host folder and, optionally, a set of properties. Describe first fills a DriveInfo
 * from the host (statfs, statvfs and sysfs) and then lays the configured properties over it, so
 * configuration wins. EnumerateDrives and GetDriveInfo both go through it and leave out letters
 * whose folder does not exist, and the drive mask is built from the enumeration.
 */
#include "src/platform/drives.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "src/platform/drive_table.h"
#include "src/platform/scoped_fd.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kIso9660Magic = 0x9660;

// The first line of a small file (sysfs attributes), empty when it cannot be read.
std::string ReadSmallFile(const fs::path& p) {
  std::optional<std::string> text = ReadFileToString(p, 64 << 10);
  // Without a newline, find gives npos and substr keeps the whole text.
  return text ? text->substr(0, text->find('\n')) : std::string();
}

// Facts a Windows storage query would give, read from /sys/block for the device behind `dir`.
struct HostDisk {
  // A field left unset makes the matching Windows query count as failed, which differs from a
  // known value of false or zero.
  std::optional<BusType> bus;
  std::optional<uint32_t> disk_number;
  std::optional<bool> trim;
  std::optional<bool> seek_penalty;
  std::optional<uint32_t> rotation_rate;
};

// Follows the device number of the folder into sysfs. For device 8:1, /sys/dev/block/8:1 resolves
// to a folder ending in sda/sda1; that one holds a "partition" file, so its parent sda is the disk
// whose attributes are read.
HostDisk ProbeHostDisk(const fs::path& dir) {
  HostDisk disk;
  struct stat st {};
  // Major number 0 marks file systems without a device of their own, such as tmpfs; all fields
  // then stay unset.
  if (stat(dir.c_str(), &st) != 0 || major(st.st_dev) == 0)
    return disk;  // no block device
  std::error_code ec;
  fs::path dev =
      fs::canonical(fs::path("/sys/dev/block") /
                        (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev))),
                    ec);
  if (ec)
    return disk;
  // A partition's parent folder is its disk.
  if (fs::exists(dev / "partition", ec))
    dev = dev.parent_path();
  const std::string name = dev.filename().string();
  const std::string sys_path = dev.string();

  // The first match wins. USB is tested before the others because the path shows how the disk is
  // attached, whatever the disk itself is. No match gives kUnknown, a successful query with an
  // unknown answer, not an unset field.
  if (sys_path.find("/usb") != std::string::npos) {
    disk.bus = BusType::kUsb;
  } else if (name.rfind("nvme", 0) == 0) {
    disk.bus = BusType::kNvme;
  } else if (sys_path.find("/ata") != std::string::npos) {
    disk.bus = BusType::kSata;
  } else if (name.rfind("mmcblk", 0) == 0) {
    disk.bus = BusType::kSd;
  } else if (name.rfind("vd", 0) == 0 || sys_path.find("virtio") != std::string::npos) {
    disk.bus = BusType::kScsi;
  } else {
    disk.bus = BusType::kUnknown;
  }

  std::vector<std::string> disks;
  for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
    disks.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to give repeatable numbers: with
  // loop0, nvme0n1 and sda present, sda is disk 2. The number is only a position and can shift
  // when a device is added or removed.
  std::sort(disks.begin(), disks.end());
  auto pos = std::find(disks.begin(), disks.end(), name);
  if (pos != disks.end())
    disk.disk_number = static_cast<uint32_t>(pos - disks.begin());

  std::string rotational = ReadSmallFile(dev / "queue" / "rotational");
  if (!rotational.empty()) {
    // A value of "1" sets only the seek penalty: the flag says that the disk spins, not how fast,
    // so the rotation rate stays unset.
    disk.seek_penalty = rotational == "1";
    if (rotational == "0")
      disk.rotation_rate = 1;  // "non-rotating media" in ATA word 217
  }
  std::string discard = ReadSmallFile(dev / "queue" / "discard_max_bytes");
  // The kernel reports 0 here for a device that cannot discard blocks.
  if (!discard.empty())
    disk.trim = discard != "0";
  return disk;
}

std::optional<std::wstring> HostFileSystem(const fs::path& dir) {
  struct statfs sf {};
  if (statfs(dir.c_str(), &sf) != 0)
    return std::nullopt;
  // The type of f_type varies between architectures, so it is brought to the type of the
  // constants.
  long type = static_cast<long>(sf.f_type);
  if (type == kMsdosMagic)
    return L"FAT32";
  if (type == kExfatMagic)
    return L"exFAT";
  if (type == kIso9660Magic)
    return L"CDFS";
  return L"NTFS";  // any local Linux file system reads as NTFS, as under Wine
}

// Despite the optional return type a value always comes back, kUnknown for an unrecognized name;
// Describe dereferences the result without checking.
std::optional<BusType> ParseBus(const std::string& s) {
  static const std::pair<const char*, BusType> kNames[] = {
      {"unknown", BusType::kUnknown}, {"scsi", BusType::kScsi}, {"atapi", BusType::kAtapi},
      {"ata", BusType::kAta},         {"usb", BusType::kUsb},   {"sata", BusType::kSata},
      {"sd", BusType::kSd},           {"nvme", BusType::kNvme}, {"virtual", BusType::kVirtual}};
  for (const auto& [name, bus] : kNames) {
    if (EqualsIgnoreCaseAscii(s, name))
      return bus;
  }
  return BusType::kUnknown;
}

DriveType ParseType(const std::string& s) {
  if (EqualsIgnoreCaseAscii(s, "removable"))
    return DriveType::kRemovable;
  if (EqualsIgnoreCaseAscii(s, "cdrom"))
    return DriveType::kCdrom;
  if (EqualsIgnoreCaseAscii(s, "remote"))
    return DriveType::kRemote;
  if (EqualsIgnoreCaseAscii(s, "fixed"))
    return DriveType::kFixed;
  return DriveType::kUnknown;
}

// Explicit JSON null means "the query fails"; an absent key keeps the host value.
template <typename T, typename F>
void Override(const nlohmann::json& j, const char* key, std::optional<T>* field, F convert) {
  // The converter runs only for a value that is present and not null. If it throws on a wrong
  // type, the assignment has not happened yet and the field keeps its host value.
  auto it = j.find(key);
  if (it == j.end())
    return;
  if (it->is_null()) {
    field->reset();
  } else {
    *field = convert(*it);
  }
}

DriveInfo Describe(wchar_t letter, const fs::path& root, const nlohmann::json* props) {
  DriveInfo info;
  info.letter = letter;
  info.host_dir = root;
  // Z: is the host's own tree, not a disk of the machine being described.
  info.type = letter == L'Z' ? DriveType::kRemote : DriveType::kFixed;
  info.file_system = HostFileSystem(root);
  HostDisk disk = ProbeHostDisk(root);
  info.bus = disk.bus;
  info.disk_number = disk.disk_number;
  info.trim = disk.trim;
  info.seek_penalty = disk.seek_penalty;
  info.rotation_rate = disk.rotation_rate;
  struct statvfs sv {};
  if (statvfs(root.c_str(), &sv) == 0) {
    // f_bavail leaves out blocks reserved for root, matching "available to the caller". Both
    // counts are in units of f_frsize, and widening before multiplying avoids overflow where the
    // count type is 32 bits.
    info.free_bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    info.total_bytes = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
    info.read_only = (sv.f_flag & ST_RDONLY) != 0;
  }
  // A folder this process may not write to counts as read-only even on a writable mount; a
  // configured "read_only" can still change that below.
  if (access(root.c_str(), W_OK) != 0)
    info.read_only = true;
  if (!props)
    return info;
  const nlohmann::json& j = *props;
  try {
    if (j.contains("type") && j["type"].is_string())
      info.type = ParseType(j["type"].get<std::string>());
    Override(j, "file_system", &info.file_system,
             [](const nlohmann::json& v) { return Utf8ToWide(v.get<std::string>()); });
    Override(j, "bus", &info.bus,
             [](const nlohmann::json& v) { return *ParseBus(v.get<std::string>()); });
    Override(j, "disk_number", &info.disk_number,
             [](const nlohmann::json& v) { return v.get<uint32_t>(); });
    Override(j, "trim", &info.trim, [](const nlohmann::json& v) { return v.get<bool>(); });
    Override(j, "seek_penalty", &info.seek_penalty,
             [](const nlohmann::json& v) { return v.get<bool>(); });
    Override(j, "rotation_rate", &info.rotation_rate,
             [](const nlohmann::json& v) { return v.get<uint32_t>(); });
    if (j.contains("label") && j["label"].is_string())
      info.label = Utf8ToWide(j["label"].get<std::string>());
    if (j.contains("read_only"))
      info.read_only = j["read_only"].get<bool>();
    if (j.contains("free_bytes"))
      info.free_bytes = j["free_bytes"].get<uint64_t>();
    if (j.contains("total_bytes"))
      info.total_bytes = j["total_bytes"].get<uint64_t>();
  } catch (const nlohmann::json::exception&) {
    // A property of the wrong type keeps what the host said.
  }
  return info;
}

}  // namespace

std::vector<DriveInfo> EnumerateDrives() {
  // Held for the whole loop, because the roots and the property pointers handed to Describe point
  // into the table. Its map is ordered by letter, which gives the result its order.
  auto table = internal::LoadDriveTable();
  std::vector<DriveInfo> drives;
  std::error_code ec;
  for (const auto& [letter, root] : table->roots) {
    // The error_code overload reports a missing or unreadable folder as false instead of throwing.
    if (!fs::is_directory(root, ec))
      continue;
    auto it = table->properties.find(letter);
    drives.push_back(Describe(letter, root, it == table->properties.end() ? nullptr : &it->second));
  }
  return drives;
}

std::optional<DriveInfo> GetDriveInfo(wchar_t letter) {
  std::wstring l(1, letter);
  // The table is keyed by upper case letters, so 'c' and 'C' find the same drive.
  wchar_t upper = FoldCase(l)[0];
  auto table = internal::LoadDriveTable();
  auto root = table->roots.find(upper);
  std::error_code ec;
  if (root == table->roots.end() || !fs::is_directory(root->second, ec))
    return std::nullopt;
  auto it = table->properties.find(upper);
  return Describe(upper, root->second, it == table->properties.end() ? nullptr : &it->second);
}

uint32_t GetLogicalDriveMask() {
  uint32_t mask = 0;
  // Bit 0 stands for A, so drives C and Z give 0x02000004. The shift relies on letters from A to
  // Z, and each call probes every present drive again.
  for (const DriveInfo& d : EnumerateDrives())
    mask |= 1u << (d.letter - L'A');
  return mask;
}

}  // namespace platform
