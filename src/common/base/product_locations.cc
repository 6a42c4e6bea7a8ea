/*
 * Works out the product's registry keys and folders from one product name, and reads or writes the
 * settings stored under them. Init has to run first, because the getters build on the strings it
 * stores. Most settings are read from the registry on each call, so a changed install path or
 * version shows at once; the installed answer is the exception and is kept for the process. Folder
 * getters pass their result through EnsureFolder, so asking for a path can create it.
 */
#include "src/common/base/product_locations.h"

#include "src/common/base/logger.h"
#include "src/common/base/registry_values.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace base {

namespace {

using platform::Hive;
using platform::JoinWindowsPath;

constexpr wchar_t kDefaultVersion[] = L"1.0.0.0";

// Goes through the logger, so control characters in the text are escaped and the notice is dropped
// when the logger is not running.
void RegistryNotice(const std::string& text) {
  NLOG("[registry] {}", text);
}

struct TypeNames {
  const wchar_t* registry;
  const wchar_t* folder;
};
// Indexed by ComponentType, so the order must follow that enum and ValidType must cover exactly
// these eight rows. The registry name is empty for types 0 and 2, whose keys GetRegistryKey picks
// before it looks here.
constexpr TypeNames kTypes[] = {
    {L"", L"Data"},
    {L"Nimbrel", L"Application"},
    {L"", L"NimbrelBox"},
    {L"Image", L"Image"},
    {L"VortaRuntime", L"VortaRuntime"},
    {L"ZoGamer", L"ZOGamer"},
    {L"RIRezadi", L"RIRezadi"},
    {L"RoziroZurudEdirodu", L"DelvaLaunch"},
};

// Indexed by UserFolder. The first entry leads to the parent of the user folder and the second to
// the user folder itself; a new entry also needs the range check in GetUserFolder widened.
constexpr const wchar_t* kUserSubfolders[] = {
    L"..",    L".",         L"apps",        L"config", L"db", L"offline-page", L"web-engine-cache",
    L"vorta", L"resources", L"context_menu"};
// Indexed by TempFolder; the empty first entry stands for the product's temp folder itself.
constexpr const wchar_t* kTempSubfolders[] = {
    L"",     L"resources\\tips", L"install-resources", L"mode-maps", L"cache", L"boot-animation",
    L"caton"};

bool ValidType(int32_t type) {
  return type >= 0 && type <= 7;
}

std::wstring ProgramFilesFolder() {
  std::wstring p = platform::GetKnownFolderPath(platform::KnownFolder::kProgramFiles);
  return p.empty() ? L"C:\\Program Files" : p;
}

}  // namespace

// An empty path is passed through without touching the disk. The path comes back even if the
// folder could not be created, so a caller that depends on the folder must check it.
std::wstring EnsureFolder(std::wstring path) {
  if (!path.empty() && !platform::IsDirectory(path))
    platform::CreateDirectoryTree(path);
  return path;
}

ProductLocations& ProductLocations::Instance() {
  static ProductLocations* instance = new ProductLocations();
  return *instance;
}

// The flag is a plain bool without a lock, so call this before other threads use the object. The
// names and default folders are fixed here, and a later change of the known folders is not picked
// up.
void ProductLocations::Init(std::wstring_view product_name) {
  if (initialised_)
    return;
  initialised_ = true;
  product_name_ = product_name;
  root_key_ = L"SOFTWARE\\Zedmont\\" + product_name_;
  box_key_ = L"SOFTWARE\\NimbrelBox";
  default_install_folder_ =
      JoinWindowsPath(JoinWindowsPath(ProgramFilesFolder(), L"Zedmont"), product_name_);
  std::wstring roaming = platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData);
  if (roaming.empty())
    roaming = L"C:\\Program Files\\Appdata";
  user_folder_ = JoinWindowsPath(JoinWindowsPath(roaming, L"Zedmont"), product_name_);
  // A damaged hive is set aside and replaced; the log must say which file and where it went.
  platform::SetRegNoticeSink(RegistryNotice);
}

void ProductLocations::ResetForTesting() {
  initialised_ = false;
  std::lock_guard<std::mutex> lock(installed_mutex_);
  installed_ = -1;
}

std::wstring ProductLocations::ComponentRegistryName(int32_t type) {
  return ValidType(type) ? kTypes[type].registry : L"";
}

std::wstring ProductLocations::ComponentFolderName(int32_t type) {
  return ValidType(type) ? kTypes[type].folder : L"";
}

// With the name Nimbrel, type 1 gives SOFTWARE\Zedmont\Nimbrel\Nimbrel, type 0 the root key alone,
// and type 2 a key outside the product's tree.
std::wstring ProductLocations::GetRegistryKey(int32_t type) const {
  if (type == kComponentData)
    return root_key_;
  if (type == kComponentBox)
    return box_key_;
  return root_key_ + L"\\" + ComponentRegistryName(type);
}

std::wstring ProductLocations::GetEnvKey() const {
  return JoinWindowsPath(root_key_, L"Env");
}

std::wstring ProductLocations::GetStoreSettingsKey() const {
  return JoinWindowsPath(root_key_, L"Settings\\NimbrelStore");
}

std::wstring ProductLocations::GetInstallPath() const {
  return EnsureFolder(
      ReadRegText(Hive::kLocalMachine, root_key_, L"InstallPath", default_install_folder_));
}

std::wstring ProductLocations::GetDataPath() const {
  return EnsureFolder(
      ReadRegText(Hive::kLocalMachine, root_key_, L"NimbrelData", L"C:\\NimbrelData"));
}

std::wstring ProductLocations::GetDataAppFolder() const {
  return EnsureFolder(JoinWindowsPath(GetDataPath(), L"app"));
}

// The box component lives directly under Program Files and ignores the install path; the others
// sit below it, for example C:\P\N\Application for the store when InstallPath is C:\P\N.
std::wstring ProductLocations::GetComponentFolder(int32_t type) const {
  if (type == kComponentBox)
    return EnsureFolder(JoinWindowsPath(ProgramFilesFolder(), L"NimbrelBox"));
  return EnsureFolder(GetInstallPath() + L"\\" + ComponentFolderName(type));
}

std::wstring ProductLocations::GetComponentVersion(int32_t type) const {
  std::wstring key = GetRegistryKey(type);
  std::wstring v = ReadRegText(Hive::kCurrentUser, key, L"Version", kDefaultVersion);
  if (v == kDefaultVersion)
    v = ReadRegText(Hive::kLocalMachine, key, L"Version", kDefaultVersion);
  return v;
}

std::wstring ProductLocations::GetVersionedFolder(int32_t type) const {
  switch (type) {
    case kComponentStore:
    case kComponentVortaRuntime:
    case kComponentRIRezadi:
      return EnsureFolder(GetComponentFolder(type) + L"\\" + GetComponentVersion(type));
    case kComponentBox:
    case kComponentImage:
    case kComponentZoGamer:
    case kComponentDelvaLaunch:
      return GetComponentFolder(type);
    default:
      return L"";
  }
}

// The first call decides and later calls repeat its answer, so an install finished afterwards is
// not seen by this process. The mutex stays held during the registry and disk checks, so that
// threads arriving together compute the answer once.
bool ProductLocations::IsInstalled() {
  std::lock_guard<std::mutex> lock(installed_mutex_);
  if (installed_ < 0) {
    installed_ = 0;
    if (GetComponentVersion(kComponentStore) != kDefaultVersion) {
      std::wstring folder = GetVersionedFolder(kComponentStore);
      installed_ = platform::PathExists(JoinWindowsPath(folder, L"NimbrelStore.exe")) &&
                   platform::PathExists(JoinWindowsPath(folder, L"Nimbrel.exe")) && IsRegistered();
    }
  }
  return installed_ == 1;
}

// The store's setup runs first, so its files alone do not tell an interrupted install from a
// finished one. The product "Version" is written only after every component's setup, then the
// uninstall entry and the URL protocol.
bool ProductLocations::IsRegistered() const {
  // A value that exists but is empty counts as absent.
  auto present = [](Hive hive, const std::wstring& key, const wchar_t* name) {
    return !ReadRegText(hive, key, name, L"").empty();
  };
  return present(Hive::kLocalMachine, root_key_, L"Version") &&
         present(Hive::kLocalMachine,
                 L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product_name_,
                 L"UninstallString") &&
         present(Hive::kClassesRoot, product_name_ + L"\\shell\\open\\command", L"");
}

std::wstring ProductLocations::GetUserFolder(int index) const {
  if (index < 0 || index > 9)
    return L"";
  return EnsureFolder(user_folder_ + L"\\" + kUserSubfolders[index]);
}

std::wstring ProductLocations::GetTempRoot() const {
  return EnsureFolder(
      JoinWindowsPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp), L"Zedmont"));
}

std::wstring ProductLocations::GetTempFolder(int index) const {
  if (index < 0 || index > 6)
    return L"";
  std::wstring base = JoinWindowsPath(
      JoinWindowsPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp), L"Zedmont"),
      product_name_);
  // Index 0 is handled apart so that the path does not end in a backslash.
  return EnsureFolder(index == 0 ? base : base + L"\\" + kTempSubfolders[index]);
}

void ProductLocations::RemoveTempFolder(int index) const {
  if (index < 0 || index > 6)
    return;
  // The path is built here and not taken from GetTempFolder, which would first create the folder
  // about to be removed.
  std::wstring base = JoinWindowsPath(
      JoinWindowsPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp), L"Zedmont"),
      product_name_);
  // Index 0 removes the whole product temp folder; for the name Nimbrel that is also where Logger
  // puts its files.
  platform::RemoveTree(index == 0 ? base : base + L"\\" + kTempSubfolders[index]);
}

uint64_t ProductLocations::GetChannelId() const {
  return static_cast<uint64_t>(ReadRegQword(Hive::kLocalMachine, root_key_, L"ChannelId", 2000));
}

// Either hive can switch this on, so a 0 under the current user does not override a 1 under the
// local machine. Values other than 1 count as off.
bool ProductLocations::IsApiDebugMode() const {
  if (ReadRegQword(Hive::kCurrentUser, root_key_, L"api_debug_mode", 0) == 1)
    return true;
  return ReadRegQword(Hive::kLocalMachine, root_key_, L"api_debug_mode", 0) == 1;
}

int64_t ProductLocations::GetClientType() const {
  // -1 means "not set", so a stored -1 in the user hive also falls through to the machine value.
  int64_t v = ReadRegQword(Hive::kCurrentUser, root_key_, L"ClientType", -1);
  if (v == -1)
    v = ReadRegQword(Hive::kLocalMachine, root_key_, L"ClientType", -1);
  return v;
}

// The machine value is written first, and if that fails the user value is left alone. A false
// result can also mean that the machine value changed but the user value did not.
bool ProductLocations::SetClientType(int64_t value) const {
  if (!WriteRegQword(Hive::kLocalMachine, root_key_, L"ClientType", value))
    return false;
  return WriteRegQword(Hive::kCurrentUser, root_key_, L"ClientType", value);
}

bool ProductLocations::SetExperimentId(std::string_view utf8) const {
  return WriteRegText(Hive::kLocalMachine, root_key_, L"ExperimentId", platform::Utf8ToWide(utf8));
}

int64_t ProductLocations::GetStoreLaunchTime() const {
  return ReadRegQword(Hive::kCurrentUser, GetRegistryKey(kComponentStore), L"AppStoreLaunchTime",
                      0);
}

}  // namespace base
