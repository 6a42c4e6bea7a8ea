/*
 * Runs a private X server for a test, optionally with openbox on it, sends clicks to windows,
 * waits for them to appear and judges their pictures. StartX comes first, because StartDesktop
 * asks the connected driver x_ whether the window manager is up. StartDesktop also sets shots_,
 * the folder Shot writes to, so it has to run before the first picture. StopX ends only the window
 * manager process.
 */
#include "tests/e2e/x_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "src/kits/dui/testing/picture_compare.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void XSession::StartX() {
  if (!dui::testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  // A failed assertion or a skip returns from this function only, so the calling test goes on
  // unless it checks for that itself.
  ASSERT_TRUE(xvfb_.Start(reset_when_idle_));
  if (!reset_when_idle_) {
    ASSERT_TRUE(x_.Connect());
  }
}

void XSession::StartDesktop(const fs::path& work) {
  if (window_manager_) {
    const char* openbox = "/usr/bin/openbox";
    if (access(openbox, X_OK) != 0)
      GTEST_FAIL() << "openbox is not installed (scripts/setup-deps.sh installs it)";
    window_manager_pid_ = SpawnProcess({openbox, "--sm-disable"}, work / "openbox.out");
    // Waits up to 200 x 50 ms, about 10 seconds. The loop ends either way, so the assertion below
    // asks once more and shows openbox's own output on failure.
    for (int i = 0; i < 200 && !x_.WindowManagerRunning(); ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(x_.WindowManagerRunning()) << ReadFile(work / "openbox.out");
  }
  shots_ = work / "screenshots";
  fs::create_directories(shots_);
}

void XSession::StopX() {
  if (window_manager_pid_ > 0) {
    kill(window_manager_pid_, SIGTERM);
    // Reaps the child so that no zombie stays behind; the -1 then makes a second StopX do nothing.
    waitpid(window_manager_pid_, nullptr, 0);
    window_manager_pid_ = -1;
  }
}

bool XSession::ClickAt(xcb_window_t window, dui::Point point) {
  const bool ok = x_.Click(window, point.x, point.y);
  std::this_thread::sleep_for(150ms);
  return ok;
}

std::optional<xcb_window_t> XSession::FindBox(xcb_window_t owner, const std::string& title) {
  // Polls for about 10 seconds. The owner carries the same title and would match at once, so it is
  // passed over.
  for (int i = 0; i < 100; ++i) {
    for (xcb_window_t found : x_.FindWindows(title)) {
      if (found != owner)
        return found;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

fs::path XSession::Shot(xcb_window_t window,
                        const std::string& name,
                        std::optional<double> max_share) {
  const fs::path file = shots_ / (name + ".png");
  std::this_thread::sleep_for(400ms);  // a window just mapped paints on its next round
  EXPECT_TRUE(x_.SaveScreenshot(window, file.string()));
  if (!max_share)
    return file;
  const std::string golden = std::string(E2E_GOLDEN_DIR) + "/" + golden_prefix_ + name + ".png";
  if (goldens_are_mine_ && std::getenv("NIMBREL_UPDATE_GOLDENS")) {
    const std::string error = dui::testing::CompareWithGolden(file.string(), golden, *max_share);
    EXPECT_TRUE(error.empty()) << error;
    return file;
  }
  auto got = dui::testing::ReadPngFile(file.string());
  auto want = dui::testing::ReadPngFile(golden);
  EXPECT_TRUE(got && want) << file << " or " << golden << " unreadable";
  // EXPECT_TRUE does not leave the function, so the pictures are checked again before they are
  // dereferenced.
  if (got && want) {
    const double plain = dui::testing::DifferentShare(*got, *want);
    const double share =
        shift_radius_ > 0 ? dui::testing::DifferentShareBeyond(*got, *want, shift_radius_) : plain;
    ::testing::Test::RecordProperty("share_" + name, std::to_string(share));
    std::printf("picture %s: %.4f%% of pixels differ from %s (%.4f%% beyond %d px)\n", name.c_str(),
                plain * 100, golden.c_str(), share * 100, shift_radius_);
    // Shares are fractions and the limit is exclusive: with a max_share of 0.01, exactly 1% of
    // different pixels already fails.
    EXPECT_LT(share, *max_share) << file << " differs from " << golden << " in " << share * 100
                                 << "% of pixels";
  }
  return file;
}

}  // namespace e2e
