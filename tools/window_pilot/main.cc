// Drives the installer window on an X display the way a person would (accept, look at the custom
// card, install) and saves a picture of each card. The demo uses it when no one is at a display.
//   nimbrel-window-pilot --title TITLE --shots DIR [--timeout SECONDS]
//   nimbrel-window-pilot --check-display     (exit 0 when $DISPLAY can be reached)
//   nimbrel-window-pilot --first-frame TITLE  (prints "mapped NS" when the window is there and
//                                              "painted NS" at its first painted picture, in
//                                              nanoseconds of the system clock; for bench/)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_set>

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

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A window that has been painted shows its skin: many colours, where a fresh one shows one.
bool Painted(const dui::Bitmap& picture) {
  std::unordered_set<uint32_t> colours;
  for (uint32_t p : picture.pixels) {
    colours.insert(p);
    if (colours.size() > 16)
      return true;
  }
  return false;
}

int FirstFrame(const std::string& title) {
  XDriver x;
  if (!x.Connect())
    return 1;
  auto w = x.FindWindow(title, 120s);
  if (!w)
    return 1;
  std::printf("mapped %lld\n", NowNs());
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline;) {
    std::optional<dui::Bitmap> picture = x.Capture(*w);
    if (picture && Painted(*picture)) {
      std::printf("painted %lld\n", NowNs());
      return 0;
    }
    std::this_thread::sleep_for(2ms);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--check-display") {
    XDriver probe;
    return probe.Connect() ? 0 : 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--first-frame")
    return FirstFrame(argv[2]);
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
