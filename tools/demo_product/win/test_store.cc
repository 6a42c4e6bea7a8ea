// A NimbrelStore.exe for the launcher test: writes its command line, as it got it, to
// command_line.txt beside itself (UTF-16) and ends.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return 1;
  std::wstring file(path, n);
  file = file.substr(0, file.find_last_of(L'\\') + 1) + L"command_line.txt";
  const std::wstring line = GetCommandLineW();
  // Written under a temporary name and then renamed, so a reader never sees half of it.
  const std::wstring temp = file + L".tmp";
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return 2;
  DWORD written = 0;
  const DWORD bytes = static_cast<DWORD>(line.size() * sizeof(wchar_t));
  const bool ok = WriteFile(h, line.data(), bytes, &written, nullptr) && written == bytes;
  CloseHandle(h);
  return ok && MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
