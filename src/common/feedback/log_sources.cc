/*
 * Builds the ordered list of places where logs may lie and decides by name what counts as a log or
 * a version folder. ListLogSources asks ProductLocations for the base folders, and two helpers
 * append to the same output vector what they find on disk at that moment. The remaining entries
 * are fixed and are added without looking at the disk, so a reader of the list must cope with
 * paths that do not exist.
 */
#include "src/common/feedback/log_sources.h"

#include <filesystem>
#include <regex>
#include <system_error>

#include "src/common/base/product_locations.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace feedback {

namespace {

// Source 1: the "logs" folder of every folder below the data folder's "Component", without
// following links.
void AddComponentSetupLogs(std::vector<LogSource>* out) {
  const std::wstring root =
      platform::JoinWindowsPath(base::ProductLocations::Instance().GetDataPath(), L"Component");
  std::optional<std::filesystem::path> host = platform::ToHostPath(root);
  std::error_code ec;
  // A path with no host form or a folder that is missing adds no sources; the error code keeps the
  // check from throwing.
  if (!host || !std::filesystem::is_directory(*host, ec))
    return;
  std::filesystem::recursive_directory_iterator it(
      *host, std::filesystem::directory_options::skip_permission_denied, ec);
  // A failed step sets ec and ends the walk, and the sources found up to then stay in the list.
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory looks through a link to its target, so links have to be ruled out first.
    if (it->is_symlink(ec) || !it->is_directory(ec))
      continue;
    const std::wstring name = platform::Utf8ToWide(it->path().filename().string());
    // Only the last folder name goes into the prefix: Component\engine\plugins gives the path
    // Component\engine\plugins\logs and the prefix "[setup-plugins]".
    out->push_back({platform::JoinWindowsPath(platform::ToWindowsPath(it->path()), L"logs"),
                    L"[setup-" + name + L"]"});
  }
}

// Source 2: the "logs" folder of every version of the store component.
void AddStoreVersionLogs(std::vector<LogSource>* out) {
  const std::wstring folder =
      base::ProductLocations::Instance().GetComponentFolder(base::kComponentStore);
  std::optional<std::filesystem::path> host = platform::ToHostPath(folder);
  std::error_code ec;
  if (!host)
    return;
  std::vector<std::wstring> names;
  // If the folder cannot be opened, ec is set before the first pass and the loop body never runs,
  // so no separate existence check is needed.
  for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
    std::wstring name = platform::Utf8ToWide(it->path().filename().string());
    if (IsVersionFolderName(name))
      names.push_back(std::move(name));
  }
  for (const std::wstring& name : names) {
    out->push_back({platform::JoinWindowsPath(platform::JoinWindowsPath(folder, name), L"logs"),
                    L"[nimbrel-" + name + L"]"});
  }
}

}  // namespace

// Matching is case-sensitive. The extensions must end the name, so "b.log.1" is refused, while the
// other three need only begin it, so "logcatd.3" passes.
bool IsDiagnosisLogName(std::string_view name) {
  return name.ends_with(".log") || name.ends_with(".xlog") || name.starts_with("logcatd") ||
         name.starts_with("tombstone") || name.starts_with("context_menu");
}

bool IsVersionFolderName(std::wstring_view name) {
  // One number followed by exactly three ".number" groups; static, so the pattern is compiled only
  // once.
  static const std::wregex kVersion(LR"(\d+(\.\d+){3})");
  return std::regex_match(name.begin(), name.end(), kVersion);
}

std::vector<LogSource> ListLogSources() {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  using platform::JoinWindowsPath;
  std::vector<LogSource> out;
  AddComponentSetupLogs(&out);
  AddStoreVersionLogs(&out);
  out.push_back({JoinWindowsPath(loc.GetVersionedFolder(base::kComponentBox), L"logs"), L"[nbox]"});
  out.push_back(
      {JoinWindowsPath(loc.GetVersionedFolder(base::kComponentImage), L"logs"), L"[image]"});
  out.push_back({JoinWindowsPath(loc.GetDataAppFolder(), L"logs"), L"[qev]"});
  const std::wstring temp = loc.GetTempFolder(base::kTempRoot);
  // These entries name single files rather than folders, each with a prefix of its own.
  static const wchar_t* const kTempLogs[][2] = {
      {L"uninstall.log", L"[temp-uninstall]"},
      {L"launcher.log", L"[temp-launcher]"},
      {L"nimbrel_install.log", L"[temp-install]"},
      {L"NimbrelStore_dxdiag.log", L"[temp-dxdiag]"},
      {L"PC_PLV_SDK.log", L"[temp-PC_PLV_SDK]"},
      {L"NimbrelVfs.exe.log", L"[temp-vfs]"},
      {L"context_menu_ext.dll.log", L"[temp-win10menu]"},
      {L"PCplvContextMenu.dll.log", L"[temp-win11menu]"},
      {L"silent_process.log", L"[temp-silent_process]"},
  };
  for (const auto& [name, prefix] : kTempLogs)
    out.push_back({JoinWindowsPath(temp, name), prefix});
  const std::wstring system_temp = platform::GetKnownFolderPath(platform::KnownFolder::kTemp);
  out.push_back({JoinWindowsPath(system_temp, L"RedezurIvuzizur"), L"[render]"});
  out.push_back(
      {JoinWindowsPath(JoinWindowsPath(loc.GetDataPath(), L"vorta_data"), L"log"), L"[vorta]"});
  out.push_back({JoinWindowsPath(system_temp, L"gbus_cgsdk"), L"[cloud_sdk]"});
  // Here the folder itself is the source; no "logs" part is appended.
  out.push_back({loc.GetUserFolder(base::kUserContextMenu), L"[context_menu]"});
  return out;
}

}  // namespace feedback
