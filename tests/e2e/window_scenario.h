#pragma once
// A scenario with the installer's windows on a private X server, driven by real input (XTest):
// the windows' processes, clicks at places taken from the same layouts, pictures compared with
// goldens, and the events the collector received.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/kits/dui/geometry.h"
#include "src/kits/dui/testing/layout_points.h"
#include "src/kits/dui/testing/x_driver.h"
#include "src/kits/dui/testing/xvfb.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {

// Layouts of the skin linked into the test, laid out as the installer does.
dui::testing::LayoutPoints InstallerLayout(bool custom_card);
dui::testing::LayoutPoints MessageBoxLayout();

class WindowScenario : public InstallScenario {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The installer with its window front end; killed at the end of the test if still running.
  pid_t Start(const std::vector<std::string>& args, const std::string& out = "installer.out");
  // The exit code, or -1 after the timeout.
  int Wait(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // A real click, then a moment for the installer's loop to handle it.
  bool ClickAt(xcb_window_t window, dui::Point point);
  // A box with the same title as its owner (both carry the display name).
  std::optional<xcb_window_t> FindBox(xcb_window_t owner, const std::string& title);
  // Saves the window's picture as <name>.png; with max_share it is compared with the golden
  // "<golden_prefix><name>.png" (NIMBREL_UPDATE_GOLDENS=1 rewrites goldens).
  std::filesystem::path Shot(xcb_window_t window,
                             const std::string& name,
                             std::optional<double> max_share = std::nullopt);
  // An event of the collector with that code, card and element (and page, when given), waiting
  // up to 10 s for it.
  bool WaitEvent(const std::string& code,
                 const std::string& card,
                 const std::string& element,
                 const std::string& page = "");

  std::string golden_prefix_ = "window_";
  // A server that starts over when its last client leaves; the driver then connects only when
  // the test asks (Connect), so that the installer can be the only client.
  bool reset_when_idle_ = false;
  // A real reparenting window manager (openbox) on the server, as on a person's desktop.
  bool window_manager_ = false;
  pid_t window_manager_pid_ = -1;
  dui::testing::ScopedXvfb xvfb_;
  dui::testing::XDriver x_;
  std::filesystem::path shots_;
  std::vector<pid_t> running_;
};

}  // namespace e2e
