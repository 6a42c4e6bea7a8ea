// Both app-install paths as a person sees them (the app-install window of an SDK launch, and the
// installer window asked for an app): a private X server, real input through XTest, the
// devserver's app details and the fake store reporting the app over IPC.
#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/layout_points.h"
#include "src/kits/dui/testing/picture_compare.h"
#include "src/kits/dui/testing/x_driver.h"
#include "src/kits/dui/testing/xvfb.h"
#include "src/kits/dui/window.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"
#include "tests/e2e/window_scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using dui::testing::LayoutPoints;
using dui::testing::XDriver;
using nimbrel::kExitSuccess;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kDemoApp[] = "com.zedmont.demo";
constexpr char kDemoName[] = "星港物语";  // the devserver's name for it
constexpr uint32_t kDemoIconRgb = 0x2B6CD8;

LayoutPoints SdkLayout(bool installing) {
  return LayoutPoints(dui::Skin::FromResource("ZIPRES", 102), "nimbrel_install_sdk_ui.xml",
                      [installing](dui::Window& w) {
                        if (!installing)
                          return;
                        w.FindControl("install_start_card")->SetVisible(false);
                        w.FindControl("installing_card")->SetVisible(true);
                      });
}

// A screenshot's pixels (RGB, window coordinates).
class Picture {
 public:
  explicit Picture(const fs::path& png)
      : surface_(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  uint32_t Rgb(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
  }
  // Pixels of the box around (cx, cy) for which `match` holds.
  int Count(int cx, int cy, int half_w, int half_h, bool (*match)(uint32_t)) const {
    int n = 0;
    for (int y = cy - half_h; y <= cy + half_h; ++y) {
      for (int x = cx - half_w; x <= cx + half_w; ++x)
        n += match(Rgb(x, y));
    }
    return n;
  }

 private:
  cairo_surface_t* surface_;
};

bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 4)
      return false;
  }
  return true;
}

bool IsFailureRed(uint32_t rgb) {  // the failure text colour 0xFF0055, anti-aliased
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r > 170 && g < 90 && r - b > 80;
}

class AppInstallScenario : public WindowScenario {
 protected:
  void SetUp() override {
    golden_prefix_ = "sdk_";
    WindowScenario::SetUp();
  }
  void TearDown() override {
    unsetenv("NIMBREL_FAKE_STORE_APP_SCRIPT");
    WindowScenario::TearDown();
  }

  // The store started by the installer inherits this and reports the app's states.
  void ScriptStore(const nlohmann::json& states, const nlohmann::json& extra = {}) {
    nlohmann::json script = extra.is_object() ? extra : nlohmann::json::object();
    script["states"] = states;
    const fs::path file = work_ / "app_script.json";
    std::ofstream(file) << script.dump();
    setenv("NIMBREL_FAKE_STORE_APP_SCRIPT", file.c_str(), 1);
  }
  // The app-install window; the installer window with sdk false.
  pid_t Start(const std::vector<std::string>& args, bool sdk = true) {
    std::vector<std::string> all;
    if (sdk)
      all.push_back("--install-ui=1");
    all.insert(all.end(), args.begin(), args.end());
    return WindowScenario::Start(all);
  }
  // The fake store writes to the installer's output (it inherits it).
  bool WaitStoreSent(const std::string& state, const std::string& app, int timeout_ms = 60000) {
    return WaitForText(work_ / "installer.out",
                       "fake store: app state " + state + " for " + app + "\n", timeout_ms);
  }
  fs::path IconFile(const std::string& app) const {
    return Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp) +
                L"\\Zedmont\\Nimbrel\\install-resources\\" + platform::Utf8ToWide(app) + L".png");
  }
  bool WaitEvent(const std::string& code, const std::string& card, const std::string& element) {
    return WindowScenario::WaitEvent(code, card, element, "popup_sdk_install");
  }
};

// With install priority the window outlives the engine install and follows the store's reports
// for its app; a report for another package changes nothing.
TEST_F(AppInstallScenario, SdkLaunchInstallsTheEngineThenFollowsTheAppToItsEnd) {
  ScriptStore({{{"state", "app_downloading"}, {"progress", "0.5"}, {"delay_ms", 500}},
               {{"state", "app_install_complete"}, {"app_id", "com.other.app"}, {"delay_ms", 1500}},
               {{"state", "app_installing"}, {"delay_ms", 1500}},
               {{"state", "app_install_complete"}, {"delay_ms", 500}}});
  const LayoutPoints start = SdkLayout(false);
  const LayoutPoints installing = SdkLayout(true);
  const pid_t pid = Start({std::string("--app-id=") + kDemoApp, "--app-install-mode=1"});

  // Name and icon come from the server.
  auto w = x_.FindWindow(kDemoName, 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  auto g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 606);
  EXPECT_EQ(g->height, 412);
  EXPECT_TRUE(x_.HasIcon(*w));
  EXPECT_EQ(CountRequests("/files/icons/com.zedmont.demo.downloader.png", "GET"), 1);
  EXPECT_TRUE(fs::exists(IconFile(kDemoApp)));
  std::this_thread::sleep_for(300ms);
  {
    Picture shot(Shot(*w, "start", 0.02));
    ASSERT_TRUE(shot.ok());
    // The icon's plain colour, between its light centre disc and its rounded edge.
    const dui::Point icon = start.Center("app_label");
    EXPECT_TRUE(Near(shot.Rgb(icon.x, icon.y - 38), kDemoIconRgb))
        << std::hex << shot.Rgb(icon.x, icon.y - 38);
  }

  ASSERT_TRUE(ClickAt(*w, start.Center("authorize_option")));
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));

  // The engine is installed and the app handed to the store, which reports half of it.
  ASSERT_TRUE(WaitStoreSent("app_downloading", kDemoApp, 120000))
      << ReadFile(work_ / "installer.out");
  EXPECT_THAT(StoreUrls(), HasSubstr("nimbrel://app/callAppAutoAdaptiveEnv?"));
  EXPECT_THAT(StoreUrls(), HasSubstr("&pkgname=com.zedmont.demo&"));
  std::this_thread::sleep_for(400ms);
  {
    // 60 % for the engine, half of the rest for the app: 80 % of the bar is filled.
    Picture shot(Shot(*w, "app_downloading", 0.02));
    ASSERT_TRUE(shot.ok());
    const dui::Point bar = installing.Center("installing_progress");
    const int left = bar.x - 526 / 2;
    // The empty part of the bar is plain; the filled part is not that colour.
    const uint32_t empty = shot.Rgb(left + 526 * 98 / 100, bar.y);
    EXPECT_NE(shot.Rgb(left + 526 * 5 / 100, bar.y), empty);
    EXPECT_NE(shot.Rgb(left + 526 * 77 / 100, bar.y), empty);
    EXPECT_EQ(shot.Rgb(left + 526 * 83 / 100, bar.y), empty);
  }

  ASSERT_TRUE(WaitStoreSent("app_install_complete", "com.other.app"));
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(x_.FindWindow(kDemoName, 100ms)) << "a report for another package closed it";

  EXPECT_EQ(Wait(pid), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_TRUE(x_.WaitForWindowGone(*w, 5s));
  EXPECT_EQ(base::ReadRegQword(platform::Hive::kCurrentUser, L"SOFTWARE\\Zedmont\\Nimbrel\\Mark",
                               L"pcplv.sdk.mark", 0),
            1);
  EXPECT_TRUE(WaitEvent("dt_imp", "install_start_card", "install_btn"));
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "install_btn"));
  EXPECT_TRUE(WaitEvent("dt_imp", "installing_card", "none_element"));
  EXPECT_TRUE(WaitEvent("dt_imp_end", "installing_card", "none_element"));
}

// Without install priority the window ends with the engine install; the store has the app.
TEST_F(AppInstallScenario, WithoutPriorityTheWindowEndsAfterTheEngine) {
  const LayoutPoints start = SdkLayout(false);
  const pid_t pid = Start({std::string("--app-id=") + kDemoApp, "--auto-authorize=1"});
  auto w = x_.FindWindow(kDemoName, 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  EXPECT_EQ(Wait(pid), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_THAT(StoreUrls(), HasSubstr("nimbrel://app/callAppAutoAdaptiveEnv?"));
  EXPECT_THAT(StoreUrls(), HasSubstr("&pkgname=com.zedmont.demo&"));
}

// The store gives up on the app: the red failure text stays until the person quits.
TEST_F(AppInstallScenario, AppDownloadErrorShowsTheRedFailureText) {
  ScriptStore({{{"state", "app_downloading"}, {"progress", "0.2"}, {"delay_ms", 300}},
               {{"state", "app_download_error"}, {"delay_ms", 300}}});
  const LayoutPoints start = SdkLayout(false);
  const LayoutPoints installing = SdkLayout(true);
  const pid_t pid =
      Start({std::string("--app-id=") + kDemoApp, "--app-install-mode=1", "--auto-authorize=1"});
  auto w = x_.FindWindow(kDemoName, 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  ASSERT_TRUE(WaitStoreSent("app_download_error", kDemoApp, 120000))
      << ReadFile(work_ / "installer.out");
  std::this_thread::sleep_for(500ms);
  {
    Picture shot(Shot(*w, "app_download_error", 0.02));
    ASSERT_TRUE(shot.ok());
    const dui::Point label = installing.Center("installing_precent_label");
    EXPECT_GT(shot.Count(label.x, label.y, 140, 8, IsFailureRed), 20);
  }
  // The person closes the window and confirms.
  ASSERT_TRUE(ClickAt(*w, installing.Center("close_btn")));
  auto quit = FindBox(*w, kDemoName);
  ASSERT_TRUE(quit) << "no quit box";
  ASSERT_TRUE(ClickAt(*quit, MessageBoxLayout().Center("confirm_btn")));
  // The engine itself was installed.
  EXPECT_EQ(Wait(pid, 30s), kExitSuccess);
}

// The product is there: no install task, the app goes to the store at once.
TEST_F(AppInstallScenario, InstalledProductGoesStraightToTheStore) {
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  // The store that run started has gone before the app-install run looks for one.
  std::this_thread::sleep_for(1s);
  const int list_requests = CountRequests("/v3/pcplv_client_update");
  ScriptStore({{{"state", "app_downloading"}, {"progress", "0.4"}, {"delay_ms", 500}},
               {{"state", "app_install_complete"}, {"delay_ms", 500}}});
  const pid_t pid = Start({"--app-id=com.zedmont.puzzle"});
  EXPECT_TRUE(x_.FindWindow("Puzzle Isles", 30s)) << ReadFile(work_ / "installer.out");
  EXPECT_EQ(Wait(pid, 60s), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), list_requests);
  EXPECT_THAT(StoreUrls(), HasSubstr("&pkgname=com.zedmont.puzzle&"));
  EXPECT_TRUE(WaitStoreSent("app_install_complete", "com.zedmont.puzzle", 1000));
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "install_btn"));
}

// The installer window's app flavour: after the engine the app goes to the store with the
// install-and-notify URL, and the window follows it until the store reports it installed.
TEST_F(AppInstallScenario, InstallerWindowHandsTheAppOverAndFollowsIt) {
  ScriptStore({{{"state", "app_downloading"}, {"progress", "0.5"}, {"delay_ms", 500}},
               {{"state", "app_installing"}, {"delay_ms", 500}},
               {{"state", "app_install_complete"}, {"delay_ms", 500}}});
  // The app look: the app's logo area instead of the product's moves the button down.
  const LayoutPoints start(dui::Skin::FromResource("ZIPRES", 102), "nimbrel_install_ui.xml",
                           [](dui::Window& w) {
                             w.FindControl("main_logo_card")->SetVisible(false);
                             w.FindControl("app_logo_card")->SetVisible(true);
                           });
  const pid_t pid =
      Start({R"(--from-source={"channel_id":80000,"display_name":"Demo Hero"})",
             std::string("--app-id=") + kDemoApp, "--app-install-mode=1", "--auto-authorize=1"},
            false);
  auto w = x_.FindWindow("Demo Hero", 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  std::this_thread::sleep_for(300ms);
  Shot(*w, "installer_app_start", 0.02);
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  ASSERT_TRUE(WaitStoreSent("app_downloading", kDemoApp, 120000))
      << ReadFile(work_ / "installer.out");
  EXPECT_THAT(StoreUrls(), HasSubstr("nimbrel://app/installAndNoticeDownloader?"));
  EXPECT_THAT(StoreUrls(), HasSubstr("&pkgname=com.zedmont.demo&"));
  EXPECT_TRUE(x_.FindWindow("Demo Hero", 100ms)) << "closed before the app was installed";
  EXPECT_EQ(Wait(pid), kExitSuccess) << ReadFile(work_ / "installer.out");
  // The completion hands over to the store once more, now to start the app.
  EXPECT_THAT(StoreUrls(), HasSubstr("nimbrel://app/callAppAutoAdaptiveEnv?"));
}

// Slow and hostile servers for what the window shows: an app detail that takes 8 s, a support
// group that never comes in time, an icon that stalls. The window is there at once with the
// configured name, and takes the app's name when the detail (and the capped icon) came.
TEST_F(AppInstallScenario, SlowServersDoNotHoldTheWindow) {
  WriteScenario({{{"path", "/pc_plv_client/pcplv_get_app_detail"}, {"delay_ms", 8000}},
                 {{"path", "/pcplvopen/pcplv_recall"}, {"delay_ms", 60000}},
                 {{"path", "/files/icons/*"}, {"stall_after", 100}, {"stall_ms", 120000}}});
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Start({R"(--from-source={"channel_id":80000,"display_name":"Configured"})",
                           std::string("--app-id=") + kDemoApp});
  auto w = x_.FindWindow("Configured", 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  const auto visible = std::chrono::steady_clock::now() - start;
  RecordProperty(
      "time_to_visible_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(visible).count()));
  EXPECT_LT(visible, 8s) << "the window waited for the app detail";
  // The detail comes after 8 s; the icon is given up within its 30-s limit.
  EXPECT_TRUE(x_.FindWindow(kDemoName, 60s)) << ReadFile(work_ / "installer.out");
  EXPECT_FALSE(fs::exists(IconFile(kDemoApp)) && fs::file_size(IconFile(kDemoApp)) > 100);
  kill(pid, SIGTERM);
}

}  // namespace
}  // namespace e2e
