// The window front ends of the Windows build: its UI kit has no Win32 window host yet, so a
// window run says so and ends; the silent run (--mode=2) is the whole product there.
#include <iostream>

#include "src/nimbrel_install/src/wrapper/window_front_ends.h"

namespace nimbrel {

bool WindowFrontEndsAvailable(std::string* why) {
  *why = "the installer window is not part of this Windows build yet";
  return false;
}

std::shared_ptr<InstallWrapper> MakeWindowFrontEnd(int) {
  return nullptr;
}

bool LoadInstallerSkin() {
  // Nothing reads the skin without a window; the resource is still carried for the window host.
  return true;
}

void ShowAnotherInstallerRunning(const RunOutcome&) {
  std::cerr << "检测到有另一安装进程运行中。\n";
}

bool WaitForWindowTasks(std::chrono::milliseconds) {
  return true;
}

bool WindowTasksRunning() {
  return false;
}

}  // namespace nimbrel
