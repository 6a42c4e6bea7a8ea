// Logical drives on the real Win32 API: type, volume, space, and the storage properties that
// the disk checks use, each from its own query (a failing query leaves its field unset).
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include "src/platform/drives.h"

namespace platform {

namespace {

// A handle to the volume for property queries (no access rights needed, so no elevation).
class VolumeHandle {
 public:
  explicit VolumeHandle(wchar_t letter) {
    const std::wstring device = std::wstring(L"\\\\.\\") + letter + L":";
    h_ = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
  }
  ~VolumeHandle() {
    if (valid())
      CloseHandle(h_);
  }
  VolumeHandle(const VolumeHandle&) = delete;
  VolumeHandle& operator=(const VolumeHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// IOCTL_STORAGE_QUERY_PROPERTY for one property into `out`; false when the query fails or says
// less than the descriptor holds.
template <typename T>
bool QueryProperty(const VolumeHandle& volume, STORAGE_PROPERTY_ID id, T* out) {
  if (!volume.valid())
    return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = id;
  query.QueryType = PropertyStandardQuery;
  DWORD got = 0;
  return DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out,
                         sizeof(T), &got, nullptr) &&
         got >= sizeof(T);
}

void ReadStorageProperties(wchar_t letter, DriveInfo* info) {
  VolumeHandle volume(letter);
  if (!volume.valid())
    return;
  STORAGE_DEVICE_DESCRIPTOR device{};
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  DWORD got = 0;
  // The descriptor has variable-length strings after it; its fixed part is all we read.
  if (DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &device,
                      sizeof(device), &got, nullptr) &&
      got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(device.BusType)) {
    info->bus = static_cast<BusType>(device.BusType);
  }
  DEVICE_TRIM_DESCRIPTOR trim{};
  if (QueryProperty(volume, StorageDeviceTrimProperty, &trim))
    info->trim = trim.TrimEnabled != 0;
  DEVICE_SEEK_PENALTY_DESCRIPTOR seek{};
  if (QueryProperty(volume, StorageDeviceSeekPenaltyProperty, &seek))
    info->seek_penalty = seek.IncursSeekPenalty != 0;
  STORAGE_DEVICE_NUMBER number{};
  if (DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                      sizeof(number), &got, nullptr)) {
    info->disk_number = number.DeviceNumber;
  }
  // The rotation rate needs an ATA IDENTIFY through IOCTL_ATA_PASS_THROUGH, which needs
  // administrator rights and a real ATA disk: not asked here, so it stays unknown.
}

}  // namespace

uint32_t GetLogicalDriveMask() {
  return GetLogicalDrives();
}

std::optional<DriveInfo> GetDriveInfo(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z')
    letter = static_cast<wchar_t>(letter - L'a' + L'A');
  if (letter < L'A' || letter > L'Z' || (GetLogicalDrives() & (1u << (letter - L'A'))) == 0)
    return std::nullopt;
  const std::wstring root = std::wstring(1, letter) + L":\\";
  DriveInfo info;
  info.letter = letter;
  info.host_dir = root;
  info.type = static_cast<DriveType>(GetDriveTypeW(root.c_str()));
  // No "insert a disk" box for an empty removable drive.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  wchar_t label[MAX_PATH + 1] = {};
  wchar_t fs_name[MAX_PATH + 1] = {};
  DWORD flags = 0;
  if (GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, &flags, fs_name,
                            MAX_PATH + 1)) {
    info.file_system = std::wstring(fs_name);
    info.label = label;
    info.read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
  }
  ULARGE_INTEGER free_to_caller{}, total{};
  if (GetDiskFreeSpaceExW(root.c_str(), &free_to_caller, &total, nullptr)) {
    info.free_bytes = free_to_caller.QuadPart;
    info.total_bytes = total.QuadPart;
  }
  SetErrorMode(old_mode);
  ReadStorageProperties(letter, &info);
  return info;
}

std::vector<DriveInfo> EnumerateDrives() {
  std::vector<DriveInfo> drives;
  const DWORD mask = GetLogicalDrives();
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    if (mask & (1u << (l - L'A'))) {
      if (auto d = GetDriveInfo(l))
        drives.push_back(std::move(*d));
    }
  }
  return drives;
}

}  // namespace platform
