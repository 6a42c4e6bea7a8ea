/*
 * Keeps installer runs that share a mutex name from working at the same time. The name is derived
 * from action, channel and elevation; the check first tries to open that mutex and creates it only
 * when it does not exist.
 */
#include "src/nimbrel_install/src/boot/single_instance.h"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "src/platform/named_mutex.h"
#include "src/platform/text.h"

namespace nimbrel {

std::wstring SingleInstanceMutexName(int32_t install_action, uint64_t channel_id, bool elevated) {
  std::string prefix = "Global\\";
  std::string base = "NimbrelInstaller.exe";
  // Action 1 with channel 80000 gives NimbrelInstaller.exe-80000, so runs for different channels
  // can go side by side.
  if (install_action == 1) {
    base = fmt::format("{}-{}", "NimbrelInstaller.exe", channel_id);
    if (!elevated)
      prefix.clear();
  }
  return platform::Utf8ToWide(fmt::format("{}{}", prefix, base));
}

bool IsAnotherInstallerRunning(int32_t install_action, uint64_t channel_id) {
  std::wstring name =
      SingleInstanceMutexName(install_action, channel_id, platform::IsProcessElevated());
  uint32_t error = 0;
  if (auto existing = platform::NamedMutex::OpenExisting(name, &error))
    return true;
  // Any failure other than "not found" leaves open whether the mutex exists, so it counts as a
  // running installer.
  if (error != platform::kErrorFileNotFound)
    return true;
  // Another run can create the mutex between the open above and this call; the error code then
  // tells that this process came second.
  auto created = platform::NamedMutex::Create(name, true, &error);
  if (error == platform::kErrorAlreadyExists)
    return true;
  // Held until the process ends.
  if (created) {
    created->Leak();
    // The vector is allocated once and never deleted, so no static destructor releases the mutexes
    // while the process is still ending.
    static std::vector<std::unique_ptr<platform::NamedMutex>>* held =
        new std::vector<std::unique_ptr<platform::NamedMutex>>();
    held->push_back(std::move(created));
  }
  return false;
}

}  // namespace nimbrel
