/*
 * Runs the installer's windows in a test. SetUp brings up the X server, then the install fixture,
 * then a desktop; Start records each process in running_, and TearDown kills what is still listed
 * before the X server stops. The layout helpers load the skin so that tests can look up where to
 * click.
 */
#include "tests/e2e/window_scenario.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/picture_compare.h"
#include "src/kits/dui/window.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

dui::testing::LayoutPoints InstallerLayout(bool custom_card) {
  return dui::testing::LayoutPoints(dui::Skin::FromResource("ZIPRES", 102),
                                    "nimbrel_install_ui.xml", [custom_card](dui::Window& w) {
                                      if (!custom_card)
                                        return;
                                      // The expanded card needs the taller window, so size and
                                      // visibility change together to match the points of the real
                                      // one.
                                      w.Resize(664, 580);
                                      w.FindControl("custom_install_card")->SetVisible(true);
                                    });
}

dui::testing::LayoutPoints MessageBoxLayout() {
  return dui::testing::LayoutPoints(dui::Skin::FromResource("ZIPRES", 102),
                                    "nimbrel_install_messagebox.xml");
}

void WindowScenario::SetUp() {
  StartX();
  // A skip or fatal assertion in StartX leaves just that function; without this check setup would
  // go on without a display.
  if (IsSkipped() || HasFatalFailure())
    return;
  InstallScenario::SetUp();
  if (HasFatalFailure())
    return;
  StartDesktop(work_);
}

void WindowScenario::TearDown() {
  for (pid_t pid : running_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  StopX();
  InstallScenario::TearDown();
}

pid_t WindowScenario::Start(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = StartWindowInstaller(args, out);
  running_.push_back(pid);
  return pid;
}

int WindowScenario::Wait(pid_t pid, std::chrono::milliseconds timeout) {
  const int code = WaitExitWithin(pid, timeout);
  // An ended pid must leave the list, since the system may reuse its number and TearDown would
  // kill a stranger.
  if (code >= 0)
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
  return code;
}

bool WindowScenario::WaitEvent(const std::string& code,
                               const std::string& card,
                               const std::string& element,
                               const std::string& page) {
  return WaitForEvent(server_, code, card, element, page);
}

}  // namespace e2e
