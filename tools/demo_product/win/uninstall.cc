// Uninstall.exe: removes the product's registry keys (64-bit view) and its application folder,
// the folder this program sits in.
#include <windows.h>

#include <string>

#include "tools/demo_product/win/demo_common.h"

namespace {

// Deletes everything under `dir` except `keep`; true when nothing else was left behind.
bool RemoveContents(const std::wstring& dir, const std::wstring& keep) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(demo::JoinPath(dir, L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..")
      continue;
    const std::wstring path = demo::JoinPath(dir, name);
    if (CompareStringOrdinal(path.c_str(), -1, keep.c_str(), -1, TRUE) == CSTR_EQUAL)
      continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path.c_str(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    bool removed = false;
    // A link to a folder goes by itself, never with what it points to.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      removed = RemoveContents(path, keep) && RemoveDirectoryW(path.c_str());
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      removed = RemoveDirectoryW(path.c_str());
    } else {
      removed = DeleteFileW(path.c_str());
    }
    if (!removed) {
      const DWORD e = GetLastError();
      demo::PrintError(L"Uninstall.exe: cannot remove " + path + L": " + demo::ErrorText(e));
      ok = false;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return ok;
}

}  // namespace

int wmain() {
  bool ok = true;
  for (const wchar_t* key : {demo::kProductKey, demo::kUninstallKey}) {
    if (const DWORD e = demo::DeleteMachineTree(key)) {
      demo::PrintError(L"Uninstall.exe: cannot delete HKLM\\" + std::wstring(key) + L": " +
                       demo::ErrorText(e));
      ok = false;
    }
  }
  const std::wstring self = demo::ModulePath();
  const std::wstring here = demo::ModuleDir();
  ok = RemoveContents(here, self) && ok;
  // A running program cannot delete its own file. We ask Windows to delete it, and then the
  // emptied folder, at the next restart (MOVEFILE_DELAY_UNTIL_REBOOT, which needs the
  // administrator rights an uninstaller runs with); when that is refused the two stay behind,
  // harmless, and the uninstall still counts as done.
  if (!MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ||
      !MoveFileExW(here.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    demo::PrintError(L"Uninstall.exe: " + here + L" stays until it is removed by hand: " +
                     demo::ErrorText(GetLastError()));
  }
  if (ok)
    demo::PrintOut(L"Nimbrel removed");
  return ok ? 0 : 1;
}
