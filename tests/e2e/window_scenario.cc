/*
 * Drives the installer's windows on a private X server and lets tests click, wait and compare
 * pictures. SetUp starts the server first, then the base fixture, then connects the driver and, on
 * request, brings up a window manager. Process ids from Start stay in running_ until Wait has
 * reaped them, and TearDown kills whatever is left there. Windows and events turn up at times a
 * test can't know, so the helpers poll at fixed intervals up to a limit.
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
                                      w.Resize(664, 580);
                                      w.FindControl("custom_install_card")->SetVisible(true);
                                    });
}

dui::testing::LayoutPoints MessageBoxLayout() {
  return dui::testing::LayoutPoints(dui::Skin::FromResource("ZIPRES", 102),
                                    "nimbrel_install_messagebox.xml");
}

void WindowScenario::SetUp() {
  if (!dui::testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  ASSERT_TRUE(xvfb_.Start(reset_when_idle_));
  InstallScenario::SetUp();
  if (!reset_when_idle_) {
    ASSERT_TRUE(x_.Connect());
  }
  if (window_manager_) {
    const char* openbox = "/usr/bin/openbox";
    // GTEST_FAIL returns from SetUp, so a missing openbox fails the test, while a missing Xvfb
    // only skips it.
    if (access(openbox, X_OK) != 0)
      GTEST_FAIL() << "openbox is not installed (scripts/setup-deps.sh installs it)";
    window_manager_pid_ = SpawnProcess({openbox, "--sm-disable"}, work_ / "openbox.out");
    // 200 polls 50 ms apart give the manager about 10 s to take over; a window opened earlier
    // would start out unmanaged.
    for (int i = 0; i < 200 && !x_.WindowManagerRunning(); ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(x_.WindowManagerRunning()) << ReadFile(work_ / "openbox.out");
  }
  shots_ = work_ / "screenshots";
  fs::create_directories(shots_);
}

void WindowScenario::TearDown() {
  // SIGKILL can't be caught, so the blocking waitpid that follows does return. Wait takes out the
  // pids it has reaped, which keeps this loop from signalling a number the kernel has given to
  // another process.
  for (pid_t pid : running_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (window_manager_pid_ > 0) {
    kill(window_manager_pid_, SIGTERM);
    waitpid(window_manager_pid_, nullptr, 0);
  }
  InstallScenario::TearDown();
}

pid_t WindowScenario::Start(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = StartWindowInstaller(args, out);
  running_.push_back(pid);
  return pid;
}

// A process ended by a signal yields 128 plus the signal number, as in a shell: SIGKILL (9) gives
// 137. After a timeout the pid stays in running_, so TearDown still ends the process.
int WindowScenario::Wait(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(50ms);
  }
  running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WindowScenario::ClickAt(xcb_window_t window, dui::Point point) {
  const bool ok = x_.Click(window, point.x, point.y);
  std::this_thread::sleep_for(150ms);
  return ok;
}

std::optional<xcb_window_t> WindowScenario::FindBox(xcb_window_t owner, const std::string& title) {
  // Titles can't tell the box from its owner, so the window id does. The search gives up after 100
  // rounds of 100 ms, about 10 s.
  for (int i = 0; i < 100; ++i) {
    for (xcb_window_t found : x_.FindWindows(title)) {
      if (found != owner)
        return found;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

fs::path WindowScenario::Shot(xcb_window_t window,
                              const std::string& name,
                              std::optional<double> max_share) {
  const fs::path file = shots_ / (name + ".png");
  std::this_thread::sleep_for(400ms);  // a window just mapped paints on its next round
  EXPECT_TRUE(x_.SaveScreenshot(window, file.string()));
  if (max_share) {
    // With the default prefix, the name "start" is compared with window_start.png. An empty diff
    // means the picture was accepted; otherwise its text becomes the failure message.
    const std::string golden = std::string(E2E_GOLDEN_DIR) + "/" + golden_prefix_ + name + ".png";
    const std::string diff = dui::testing::CompareWithGolden(file.string(), golden, *max_share);
    EXPECT_TRUE(diff.empty()) << diff;
  }
  return file;
}

bool WindowScenario::WaitEvent(const std::string& code,
                               const std::string& card,
                               const std::string& element,
                               const std::string& page) {
  for (int i = 0; i < 100; ++i) {
    for (const nlohmann::json& e : Events()) {
      // The event is const, so operator[] needs "params" to be present. The value() calls turn a
      // missing id into an empty string, so an empty card or element matches events without one.
      const auto& p = e["params"];
      if (e.value("event_code", "") == code && p.value("card_id", "") == card &&
          p.value("element_id", "") == element && (page.empty() || p.value("page_id", "") == page))
        return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace e2e
