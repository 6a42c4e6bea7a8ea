#pragma once
// Windows tests: the helper programs built beside the test program, and a scratch folder under
// the user's TEMP (inside the run's own Wine prefix), removed afterwards.
#include <windows.h>

#include <string>

#include "src/platform/paths.h"

namespace platform::testing {

// <dir of this test program>\<file>: the test child and test library are built beside it.
inline std::wstring BesideThisProgram(const wchar_t* file) {
  return JoinWindowsPath(WindowsDirName(GetModuleFileNameW()), file);
}

inline std::wstring ChildPath() {
  return BesideThisProgram(L"platform_test_child.exe");
}

class ScratchDir {
 public:
  explicit ScratchDir(const std::wstring& tag) {
    path_ = JoinWindowsPath(GetKnownFolderPath(KnownFolder::kTemp),
                            tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(::GetTickCount64()));
    CreateDirectoryTree(path_);
  }
  ~ScratchDir() { RemoveTree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring File(const wchar_t* name) const { return JoinWindowsPath(path_, name); }

 private:
  std::wstring path_;
};

}  // namespace platform::testing
