#ifndef NIMBREL_INSTALL_WRAPPER_WINDOW_FRONT_ENDS_H_
#define NIMBREL_INSTALL_WRAPPER_WINDOW_FRONT_ENDS_H_

#include <chrono>
#include <memory>
#include <string>

#include "src/nimbrel_install/src/global_config/run_outcome.h"
#include "src/nimbrel_install/src/wrapper/install_wrapper.h"

namespace nimbrel {

// The window front ends as boot sees them. A build whose UI kit has no window host for its
// system answers "unavailable" with the reason and makes no windows.

// Whether a window can be shown; when not, *why is the sentence for the user's terminal.
bool WindowFrontEndsAvailable(std::string* why);
// The installer window (install_ui 0) or the app-install window (1).
std::shared_ptr<InstallWrapper> MakeWindowFrontEnd(int install_ui);
// Reads the skin from the program's resources; false when it is missing.
bool LoadInstallerSkin();
// A second installer's answer: the "下载提示" box, then the running installer's window to the
// front; without a window host the box's text on stderr.
void ShowAnotherInstallerRunning(const RunOutcome& outcome);
// The windows' background fetches: waited for at the end of a run.
bool WaitForWindowTasks(std::chrono::milliseconds bound);
bool WindowTasksRunning();

}  // namespace nimbrel

#endif  // NIMBREL_INSTALL_WRAPPER_WINDOW_FRONT_ENDS_H_
