// A component's Setup.exe that takes its time and then fails, so that a scenario can act while
// the installer's install stage runs and then see the failure. stall.txt beside it holds two
// lines: the seconds to wait, and a file to create when it starts (a Windows path). Exits with 1.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int, wchar_t**) {
  wchar_t self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L'\\') + 1);
  std::ifstream stall(std::filesystem::path(dir + L"stall.txt"));
  int seconds = 0;
  std::string marker;
  stall >> seconds;
  std::getline(stall >> std::ws, marker);
  while (!marker.empty() && (marker.back() == '\r' || marker.back() == ' '))
    marker.pop_back();
  if (!marker.empty()) {
    const int wide = MultiByteToWideChar(CP_UTF8, 0, marker.c_str(), -1, nullptr, 0);
    std::wstring path(wide > 0 ? wide - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, marker.c_str(), -1, path.data(), wide);
    std::ofstream(std::filesystem::path(path)) << "started\n";
  }
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 1;
}
