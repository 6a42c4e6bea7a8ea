// The window front ends: on an X11 display on Linux, as Win32 windows on Windows.
#include <iostream>

#include "src/common/data/server_data_fetcher.h"
#include "src/kits/dui/host.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/wrapper/install_ui.h"
#include "src/nimbrel_install/src/wrapper/install_window.h"
#include "src/nimbrel_install/src/wrapper/installer_skin.h"
#include "src/nimbrel_install/src/wrapper/sdk_window.h"
#include "src/nimbrel_install/src/wrapper/tiny_message_box.h"
#include "src/nimbrel_install/src/wrapper/window_front_ends.h"

namespace nimbrel {

bool WindowFrontEndsAvailable(std::string* why) {
  if (dui::DisplayAvailable())
    return true;
#ifdef _WIN32
  *why = "no display is available for the installer window";
#else
  *why = "no display is available for the installer window (DISPLAY unset or unreachable)";
#endif
  return false;
}

std::shared_ptr<InstallWrapper> MakeWindowFrontEnd(int install_ui) {
  if (install_ui == 1)
    return std::make_shared<SdkWindow>();
  return std::make_shared<InstallWindow>();
}

bool LoadInstallerSkin() {
  return InstallerSkin() != nullptr;
}

void ShowAnotherInstallerRunning(const RunOutcome& outcome) {
  if (!dui::DisplayAvailable()) {
    std::cerr << "检测到有另一安装进程运行中。\n";
    return;
  }
  ShowTinyMessageBox(nullptr, kCardQuitInstall, "none_card", outcome, "下载提示",
                     "检测到有另一安装进程运行中。", data::DefaultFeedbackGroup(), "确认", "");
  dui::ShowWindowOfClass("nimbrel_install");
}

bool WaitForWindowTasks(std::chrono::milliseconds bound) {
  return WindowTasks().Wait(bound);
}

bool WindowTasksRunning() {
  return WindowTasks().running() > 0;
}

}  // namespace nimbrel
