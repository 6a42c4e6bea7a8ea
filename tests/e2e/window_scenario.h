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
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/x_session.h"

namespace e2e {

// Layouts of the skin linked into the test, laid out as the installer does.
dui::testing::LayoutPoints InstallerLayout(bool custom_card);
dui::testing::LayoutPoints MessageBoxLayout();

class WindowScenario : public InstallScenario, public XSession {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The installer with its window front end; killed at the end of the test if still running.
  pid_t Start(const std::vector<std::string>& args, const std::string& out = "installer.out");
  // The exit code, or -1 after the timeout.
  int Wait(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // An event of the collector with that code, card and element (and page, when given), waiting
  // up to 10 s for it.
  bool WaitEvent(const std::string& code,
                 const std::string& card,
                 const std::string& element,
                 const std::string& page = "");

  std::vector<pid_t> running_;
};

}  // namespace e2e
