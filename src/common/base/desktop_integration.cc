/*
 * Writes the registry values and shortcut files through which Windows lists and starts the
 * installed product, and keeps a few small numbers beside them. Key paths and folders that callers
 * do not pass in come from the ProductLocations singleton, so it must be initialised first.
 * Machine-wide entries go to the local-machine or classes-root hive, per-user ones to the
 * current-user hive. The only state held in memory is the flag that lets NoteInstallationSource do
 * its work once.
 */
#include "src/common/base/desktop_integration.h"

#include <atomic>
#include <map>

#include "src/common/base/command_line_builder.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/platform/paths.h"
#include "src/platform/shell.h"
#include "src/platform/shell_link.h"
#include "src/platform/text.h"

namespace base {

namespace {

using platform::Hive;

// SetMark and TestMark both build their key here, so a mark is looked up where it was written.
std::wstring MarkKey() {
  return ProductLocations::Instance().root_key() + L"\\Mark";
}

// Partner editions; the product's own edition is "plv".
const std::map<std::string, int64_t, std::less<>> kInstallationSources = {{"plv", 1},
                                                                          {"plv_box", 2},
                                                                          {"plv_lite", 4},
                                                                          {"plv_partner", 8}};

// Atomic so that, of several threads arriving together, exactly one sees the old false value and
// goes on.
std::atomic<bool> g_source_noted{false};

}  // namespace

// Returns true only when all five values were written. A false result can leave some of them in
// place, since nothing is rolled back.
bool WriteUninstallEntry(const std::wstring& key_name,
                         const std::wstring& uninstall_string,
                         const std::wstring& icon_path,
                         const std::wstring& display_name,
                         const std::wstring& display_version,
                         const std::wstring& publisher) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key_name;
  bool ok = WriteRegText(Hive::kLocalMachine, key, L"DisplayIcon", icon_path);
  // The write stands to the left of `&& ok`, so it still runs after an earlier failure; the other
  // way round, short-circuiting would skip it.
  ok = WriteRegText(Hive::kLocalMachine, key, L"DisplayName", display_name) && ok;
  ok = WriteRegText(Hive::kLocalMachine, key, L"DisplayVersion", display_version) && ok;
  ok = WriteRegText(Hive::kLocalMachine, key, L"Publisher", publisher) && ok;
  ok = WriteRegText(Hive::kLocalMachine, key, L"UninstallString", uninstall_string) && ok;
  return ok;
}

bool RegisterUrlProtocol(const std::wstring& scheme,
                         const std::wstring& description,
                         const std::wstring& launcher) {
  const Hive cr = Hive::kClassesRoot;
  bool ok = WriteRegText(cr, scheme, L"", description);
  // Windows treats a class key as a URL scheme because a value of this name exists.
  ok = WriteRegText(cr, scheme, L"URL Protocol", launcher) && ok;
  // The number after the comma selects an icon within the launcher by zero-based index.
  ok = WriteRegText(cr, scheme + L"\\DefaultIcon", L"", launcher + L",1") && ok;
  ok = WriteRegText(cr, scheme + L"\\shell", L"", L"") && ok;
  ok = WriteRegText(cr, scheme + L"\\shell\\open", L"", L"") && ok;
  // The quotes keep a launcher path with spaces in one piece, and the shell puts the clicked URL
  // in place of %1.
  ok = WriteRegText(cr, scheme + L"\\shell\\open\\command", L"", L"\"" + launcher + L"\" \"%1\"") &&
       ok;
  return ok;
}

void WriteAutoStartSwitches(bool auto_start) {
  const std::wstring key = ProductLocations::Instance().GetStoreSettingsKey();
  WriteRegQword(Hive::kLocalMachine, key, L"NimbrelAutoStartSwitch", auto_start ? 1 : 0);
  WriteRegQword(Hive::kLocalMachine, key, L"AppStoreAutoStartSwitch", auto_start ? 1 : 0);
}

// A value that was never stored reads as 1, so the switch counts as on by default.
int64_t ReadPreDownloadSwitch() {
  return ReadRegQword(Hive::kCurrentUser, ProductLocations::Instance().GetStoreSettingsKey(),
                      L"PreDownloadSwitch", 1);
}

void SetMark(const std::wstring& name) {
  WriteRegQword(Hive::kCurrentUser, MarkKey(), name, 1);
}

bool TestMark(const std::wstring& name) {
  return ReadRegQword(Hive::kCurrentUser, MarkKey(), name, 0) != 0;
}

std::wstring UninstallerPath() {
  return platform::JoinWindowsPath(ProductLocations::Instance().GetComponentFolder(kComponentStore),
                                   L"Uninstall.exe");
}

std::wstring LauncherPath() {
  return platform::JoinWindowsPath(ProductLocations::Instance().GetComponentFolder(kComponentStore),
                                   L"NimbrelLauncher.exe");
}

// Joins by plain concatenation, so install_path must come without a trailing backslash.
std::wstring StoreFolderIn(const std::wstring& install_path) {
  return install_path + L"\\" + ProductLocations::ComponentFolderName(kComponentStore);
}

// The client type matters only for the desktop. Both names must keep the four-character ".lnk"
// ending, which CreateShortcut cuts off by length.
std::wstring ShortcutName(int kind, int64_t client_type) {
  if (kind == kShortcutDesktop && client_type == 4)
    return L"Pelivo：小游戏盒子.lnk";
  return L"Pelivo-畅玩手机软件游戏.lnk";
}

// The kind also travels to the launcher as the "from" argument. Any kind other than
// kShortcutDesktop lands in the common programs folder.
bool CreateShortcut(int kind) {
  platform::ShellLink link;
  link.target = LauncherPath();
  link.arguments =
      BuildCommandLine({{"from", std::to_string(kind)}, {"launch-proc-name", "NimbrelStore.exe"}});
  std::wstring name = ShortcutName(kind, ProductLocations::Instance().GetClientType());
  std::wstring folder;
  if (kind == kShortcutDesktop) {
    // Runs before the folder lookup, so the name is recorded even if the shortcut is then not
    // saved.
    WriteRegText(Hive::kCurrentUser, ProductLocations::Instance().GetEnvKey() + L"\\Values",
                 L"LastLnk", name.substr(0, name.size() - 4));
    folder = platform::GetKnownFolderPath(platform::KnownFolder::kDesktop);
  } else {
    folder = platform::GetKnownFolderPath(platform::KnownFolder::kCommonPrograms);
  }
  if (folder.empty())
    return false;
  return platform::SaveShellLink(link, platform::JoinWindowsPath(folder, name));
}

void NoteInstallationSource(std::string_view name) {
  // The flag is taken before the name is looked up, so an unknown name uses up the single pass
  // too.
  if (g_source_noted.exchange(true))
    return;
  auto it = kInstallationSources.find(name);
  if (it == kInstallationSources.end())
    return;
  const std::wstring& root = ProductLocations::Instance().root_key();
  // With 4 stored and "plv" (bit 1) noted, the result is 5; noting it again in a later process
  // yields 5 once more and skips the write.
  int64_t counter = ReadRegQword(Hive::kLocalMachine, root, L"OemCounter", 0);
  int64_t updated = counter | it->second;
  if (updated != counter)
    WriteRegQword(Hive::kLocalMachine, root, L"OemCounter", updated);
}

// Clears only the in-memory flag; "OemCounter" in the registry stays as it is.
void ResetInstallationSourceForTesting() {
  g_source_noted.store(false);
}

uint32_t ShellOpenFile(const std::wstring& file, const std::wstring& parameters, bool wait) {
  platform::ShellOpenResult r = platform::ShellOpen(file, parameters, wait);
  if (!r.ok)
    return r.error;
  return r.exit_code.value_or(0);
}

}  // namespace base
