// Drives the installer window on an X display the way a person would (accept, look at the custom
// card, install) and saves a picture of each card. The demo uses it when no one is at a display.
//   nimbrel-window-pilot --title TITLE --shots DIR [--timeout SECONDS]
//   nimbrel-window-pilot --check-display     (exit 0 when $DISPLAY can be reached)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/layout_points.h"
#include "src/kits/dui/testing/x_driver.h"
#include "src/kits/dui/window.h"

namespace {

using namespace std::chrono_literals;
using dui::testing::LayoutPoints;
using dui::testing::XDriver;

int Usage() {
  std::fprintf(stderr,
               "usage: nimbrel-window-pilot --title TITLE --shots DIR [--timeout SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--check-display") {
    XDriver probe;
    return probe.Connect() ? 0 : 1;
  }
  std::string title, shots;
  int timeout_s = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--title")
      title = argv[i + 1];
    else if (flag == "--shots")
      shots = argv[i + 1];
    else if (flag == "--timeout")
      timeout_s = std::atoi(argv[i + 1]);
    else
      return Usage();
  }
  if (title.empty() || shots.empty())
    return Usage();
  std::filesystem::create_directories(shots);
  auto skin = dui::Skin::FromResource("ZIPRES", 102);
  if (!skin) {
    std::fprintf(stderr, "no skin in this program\n");
    return 1;
  }
  const LayoutPoints start(skin, "nimbrel_install_ui.xml");
  XDriver x;
  if (!x.Connect()) {
    std::fprintf(stderr, "cannot reach the display (or it lacks XTest)\n");
    return 1;
  }
  auto w = x.FindWindow(title, 60s);
  if (!w) {
    std::fprintf(stderr, "no window titled %s\n", title.c_str());
    return 1;
  }
  auto click = [&](const std::string& name) {
    const dui::Point p = start.Center(name);
    x.Click(*w, p.x, p.y);
    std::this_thread::sleep_for(300ms);
  };
  auto shot = [&](const char* name) {
    const std::string path = (std::filesystem::path(shots) / name).string();
    if (x.SaveScreenshot(*w, path))
      std::printf("  saved %s\n", path.c_str());
  };
  std::this_thread::sleep_for(500ms);
  shot("start.png");
  click("authorize_option");
  click("expand_label");
  shot("custom.png");
  click("expand_label");
  click("install_btn");
  std::this_thread::sleep_for(700ms);
  shot("installing.png");
  if (!x.WaitForWindowGone(title, std::chrono::seconds(timeout_s))) {
    std::fprintf(stderr, "the window is still open after %d s\n", timeout_s);
    return 1;
  }
  return 0;
}
