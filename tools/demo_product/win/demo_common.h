// What the demo component programs share: messages, paths beside the program, the product's
// registry values in the 64-bit view, honest file copies. Plain Win32, no library of the
// installer: these programs stand for the product's own, which ship on their own.
#ifndef TOOLS_DEMO_PRODUCT_WIN_DEMO_COMMON_H_
#define TOOLS_DEMO_PRODUCT_WIN_DEMO_COMMON_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace demo {

inline constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zedmont\\Nimbrel";
inline constexpr wchar_t kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";
inline constexpr wchar_t kDefaultInstallPath[] = L"C:\\Program Files\\Zedmont\\Nimbrel";

// UTF-8 lines on stdout and stderr (a pipe or a console alike).
void PrintOut(std::wstring_view line);
void PrintError(std::wstring_view line);
// The system's text for a Win32 error code, with the code.
std::wstring ErrorText(DWORD error);

// A failure's exit code: the Win32 error, never 0.
inline int ExitCodeOf(DWORD error) {
  return error ? static_cast<int>(error) : 1;
}

std::wstring ModulePath();
std::wstring ModuleDir();
// a\b joined with c, one separator between them.
std::wstring JoinPath(std::wstring_view dir, std::wstring_view name);

bool IsDirectory(const std::wstring& path);
bool IsFile(const std::wstring& path);

// Creates the folder and its missing parents. 0 or the Win32 error.
DWORD CreateDirectories(const std::wstring& path);

// The first line of a small UTF-8 text file, without surrounding white space. 0 or the Win32
// error (ERROR_INVALID_DATA when it is empty).
DWORD ReadFirstLine(const std::wstring& file, std::wstring* line);

// HKLM registry in the 64-bit view. 0 or the Win32 error.
DWORD ReadMachineString(const wchar_t* key, const wchar_t* name, std::wstring* value);
DWORD WriteMachineString(const wchar_t* key, const wchar_t* name, const std::wstring& value);
DWORD WriteMachineDword(const wchar_t* key, const wchar_t* name, DWORD value);
// Deletes the key with everything below it; a missing key is no error.
DWORD DeleteMachineTree(const wchar_t* key);

// InstallPath of the product, else the default folder.
std::wstring InstallPath();

// Copies one file so that the destination holds either its old content or the new one, and
// says when it could not be replaced. 0 or the Win32 error.
DWORD CopyFileReplacing(const std::wstring& from, const std::wstring& to);
// Copies a folder's files and subfolders into `to` (created), replacing files of the same names.
// Stops at the first failure; *failed names the path it hit. 0 or the Win32 error.
DWORD CopyTree(const std::wstring& from, const std::wstring& to, std::wstring* failed);

// One argument as the C runtime's command-line splitting reads it back.
std::wstring QuoteArgument(std::wstring_view arg);

}  // namespace demo

#endif  // TOOLS_DEMO_PRODUCT_WIN_DEMO_COMMON_H_
