#pragma once
// The one place that knows the product's folders and registry keys. Folder getters create the
// folder they return when it is missing.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "src/platform/registry.h"

namespace base {

// Component types carried by each component of the list.
enum ComponentType : int32_t {
  kComponentData = 0,
  kComponentStore = 1,
  kComponentBox = 2,
  kComponentImage = 3,
  kComponentVortaRuntime = 4,
  kComponentZoGamer = 5,
  kComponentRIRezadi = 6,
  kComponentDelvaLaunch = 7,
};

// Subfolders of the user folder.
enum UserFolder : int {
  kUserParent = 0,
  kUserRoot = 1,
  kUserApps = 2,
  kUserConfig = 3,
  kUserDb = 4,
  kUserOfflinePage = 5,
  kUserWebEngineCache = 6,
  kUserVorta = 7,
  kUserResources = 8,
  kUserContextMenu = 9,
};

// Subfolders of TEMP\Zedmont\Nimbrel.
enum TempFolder : int {
  kTempRoot = 0,
  kTempTips = 1,
  kTempInstallResources = 2,
  kTempModeMaps = 3,
  kTempCache = 4,
  kTempBootAnimation = 5,
  kTempCaton = 6,
};

class ProductLocations {
 public:
  static ProductLocations& Instance();

  // Once per process; later calls keep the first name.
  void Init(std::wstring_view product_name);

  const std::wstring& product_name() const { return product_name_; }
  const std::wstring& root_key() const { return root_key_; }
  const std::wstring& box_key() const { return box_key_; }
  const std::wstring& default_install_folder() const { return default_install_folder_; }
  const std::wstring& user_folder() const { return user_folder_; }

  std::wstring GetRegistryKey(int32_t type) const;
  std::wstring GetEnvKey() const;
  std::wstring GetStoreSettingsKey() const;

  std::wstring GetInstallPath() const;
  std::wstring GetDataPath() const;
  std::wstring GetDataAppFolder() const;
  std::wstring GetComponentFolder(int32_t type) const;
  std::wstring GetComponentVersion(int32_t type) const;
  std::wstring GetVersionedFolder(int32_t type) const;
  // Store programs in place and the product registered (see IsRegistered).
  bool IsInstalled();

  std::wstring GetUserFolder(int index) const;
  std::wstring GetTempRoot() const;
  std::wstring GetTempFolder(int index) const;
  // Removes a temporary subfolder with everything in it; errors ignored.
  void RemoveTempFolder(int index) const;

  uint64_t GetChannelId() const;
  bool IsApiDebugMode() const;
  int64_t GetClientType() const;
  bool SetClientType(int64_t value) const;
  bool SetExperimentId(std::string_view utf8) const;
  int64_t GetStoreLaunchTime() const;

  // Registry and folder names of a component type ("" for unknown types).
  static std::wstring ComponentRegistryName(int32_t type);
  static std::wstring ComponentFolderName(int32_t type);

  // Tests: forget the initialisation and the kept installed answer.
  void ResetForTesting();

 private:
  ProductLocations() = default;
  bool IsRegistered() const;

  std::wstring product_name_;
  std::wstring root_key_;
  std::wstring box_key_;
  std::wstring default_install_folder_;
  std::wstring user_folder_;
  bool initialised_ = false;
  std::mutex installed_mutex_;
  int installed_ = -1;  // -1: not computed yet
};

// Creates the folder (with parents) when missing; errors ignored; returns the path.
std::wstring EnsureFolder(std::wstring path);

}  // namespace base
