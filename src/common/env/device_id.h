#pragma once
// The maker's device identifier library ("zorvid.dll" beside the program, a shared object with
// the exports "a1" and "b"), and the reporting client's device id it is initialised with.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace env {

// The reporting client's device id (PharoxClient::PharoxDeviceId). The SDK sits above this
// library, so the installer plugs it in at start-up; without a provider the id is empty.
using DeviceIdProvider = std::function<std::string()>;
void SetPharoxDeviceIdProvider(DeviceIdProvider provider);
std::string PharoxDeviceIdText();

// Load statuses.
enum DeviceIdStatus : int {
  kDeviceIdOk = 0,
  kDeviceIdNoExePath = 1,
  kDeviceIdNoFolder = 2,
  kDeviceIdMissing = 3,
  kDeviceIdLoadFailed = 4,
  kDeviceIdNoInitExport = 5,
  kDeviceIdInitFailed = 6,
  kDeviceIdNullDirectory = 7,
};

// nullopt directory: status 7; empty: the folder of the running executable.
int LoadDeviceIdLibrary(const std::optional<std::filesystem::path>& directory);
int InitDeviceIdLibrary(const std::map<std::string, std::string>& params,
                        int flag,
                        const std::optional<std::filesystem::path>& directory);
// The identifier record's text (empty until the library answered).
std::string ReadDeviceId();

// The identifier, cached once non-empty; empty when the library is unavailable.
std::string GetDeviceId();

// Compact JSON object of strings: {"k":"v","k2":"v2"} with quote, backslash and control
// characters escaped.
std::string BuildDeviceIdParams(const std::map<std::string, std::string>& params);

// Tests: the folders of the first (this module's) and second (the executable's) attempt, and a
// fresh wrapper state. The loaded library itself is never unloaded.
void SetDeviceIdFoldersForTesting(std::filesystem::path module_dir, std::filesystem::path exe_dir);
void ResetDeviceIdForTesting();

}  // namespace env
