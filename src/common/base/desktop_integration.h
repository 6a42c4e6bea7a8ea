#pragma once
// What makes the installed product visible: uninstall entry, URL scheme, shortcuts, autostart
// switches, per-user marks and the installation-source counter.
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

bool WriteUninstallEntry(const std::wstring& key_name,
                         const std::wstring& uninstall_string,
                         const std::wstring& icon_path,
                         const std::wstring& display_name,
                         const std::wstring& display_version,
                         const std::wstring& publisher);
bool RegisterUrlProtocol(const std::wstring& scheme,
                         const std::wstring& description,
                         const std::wstring& launcher);
void WriteAutoStartSwitches(bool auto_start);
int64_t ReadPreDownloadSwitch();

void SetMark(const std::wstring& name);
bool TestMark(const std::wstring& name);

// Paths of the application folder's uninstaller and launcher.
std::wstring UninstallerPath();
std::wstring LauncherPath();
// The store component's folder under an install folder (the installed product's is
// ProductLocations::GetComponentFolder).
std::wstring StoreFolderIn(const std::wstring& install_path);

enum ShortcutKind : int { kShortcutDesktop = 2, kShortcutStartMenu = 4 };
// Desktop name by client type: 4 -> "Pelivo：小游戏盒子.lnk", else "Pelivo-畅玩手机软件游戏.lnk".
std::wstring ShortcutName(int kind, int64_t client_type);
bool CreateShortcut(int kind);

// Once per process: ORs the source's bit into "OemCounter" (written only when it changed).
void NoteInstallationSource(std::string_view name);
void ResetInstallationSourceForTesting();

// "open" through the shell: the exit code when waited, 0 when not, else the start's error code.
uint32_t ShellOpenFile(const std::wstring& file, const std::wstring& parameters, bool wait);

}  // namespace base
