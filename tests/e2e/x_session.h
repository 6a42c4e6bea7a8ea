#pragma once
// The X side of the window scenarios, whichever build shows the windows: a private X server
// (with a real window manager when asked), real input through XTest, pictures compared with the
// Linux build's goldens.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "src/kits/dui/geometry.h"
#include "src/kits/dui/testing/x_driver.h"
#include "src/kits/dui/testing/xvfb.h"

namespace e2e {

class XSession {
 protected:
  // Starts the server (DISPLAY then names it); skips the test without Xvfb.
  void StartX();
  // With window_manager_, openbox on the server; pictures go to work/screenshots.
  void StartDesktop(const std::filesystem::path& work);
  void StopX();

  // A real click, then a moment for the program's loop to handle it.
  bool ClickAt(xcb_window_t window, dui::Point point);
  // A box with the same title as its owner (both carry the display name).
  std::optional<xcb_window_t> FindBox(xcb_window_t owner, const std::string& title);
  // Saves the window's picture as <name>.png; with max_share it is compared with the golden
  // "<golden_prefix><name>.png" (NIMBREL_UPDATE_GOLDENS=1 rewrites goldens of this build's
  // own). The share of different pixels (shift_radius_) is printed and recorded as the property
  // "share_<name>".
  std::filesystem::path Shot(xcb_window_t window,
                             const std::string& name,
                             std::optional<double> max_share = std::nullopt);

  std::string golden_prefix_ = "window_";
  // The goldens are this build's pictures; another build's scenarios compare and never rewrite.
  bool goldens_are_mine_ = true;
  // Above 0, a pixel counts as different only when the golden has no like pixel within this many
  // pixels of its place (and the other way round): another rasteriser's glyph edges are not
  // counted. 0 counts every pixel that differs.
  int shift_radius_ = 0;
  // A server that starts over when its last client leaves; the driver then connects only when
  // the test asks (Connect), so that the installer can be the only client.
  bool reset_when_idle_ = false;
  // A real reparenting window manager (openbox) on the server, as on a person's desktop.
  bool window_manager_ = false;
  pid_t window_manager_pid_ = -1;
  dui::testing::ScopedXvfb xvfb_;
  dui::testing::XDriver x_;
  std::filesystem::path shots_;
};

}  // namespace e2e
