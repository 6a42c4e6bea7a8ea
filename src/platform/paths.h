#pragma once
// Windows paths inside the program, host paths at the boundary. C: is <prefix>/drive_c, Z: is
// the host root, further letters come from <prefix>/drives.json.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Normalises separators to '\', upper-cases the drive letter, strips "\\?\" and "\\.\" and
// resolves "." and ".." segments (never above the drive root).
std::wstring NormalizeWindowsPath(std::wstring_view path);

// Joins with exactly one '\' between the parts.
std::wstring JoinWindowsPath(std::wstring_view base, std::wstring_view name);

// Directory part ("C:\a\b.txt" -> "C:\a") and file name part ("b.txt").
std::wstring WindowsDirName(std::wstring_view path);
std::wstring WindowsBaseName(std::wstring_view path);

// Host path of an absolute Windows path; nullopt for relative paths or unknown drives.
std::optional<std::filesystem::path> ToHostPath(std::wstring_view windows_path);
// Windows path of a host path: the most specific drive whose folder contains it (Z: at worst).
std::wstring ToWindowsPath(const std::filesystem::path& host_path);

enum class KnownFolder {
  kProgramFiles,    // C:\Program Files
  kRoamingAppData,  // C:\Users\<user>\AppData\Roaming
  kTemp,            // C:\Users\<user>\AppData\Local\Temp
  kDesktop,         // C:\Users\<user>\Desktop
  kCommonPrograms,  // C:\ProgramData\Microsoft\Windows\Start Menu\Programs
};
// Windows path of a known folder; the folder exists afterwards.
std::wstring GetKnownFolderPath(KnownFolder folder);

// Windows path of the running executable (Z:\... for a host binary).
std::wstring GetModuleFileNameW();
std::filesystem::path GetModuleHostPath();

// File helpers on Windows paths; all return false on failure and never throw.
bool PathExists(std::wstring_view path);
bool IsDirectory(std::wstring_view path);
bool CreateDirectoryTree(std::wstring_view path);
bool RemoveTree(std::wstring_view path);
bool RemoveFileW(std::wstring_view path);

}  // namespace platform
