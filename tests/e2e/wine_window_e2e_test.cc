// The Windows installer's windows under Wine as a person uses them: Wine's X11 driver puts them on
// a private Xvfb, real pointer and key events (XTest) drive them and Wine's own shell folder
// dialog, and each card's picture is held against the Linux build's golden.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/layout_points.h"
#include "src/kits/dui/testing/x_driver.h"
#include "src/kits/dui/window.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "tests/e2e/window_scenario.h"
#include "tests/e2e/wine_scenario.h"
#include "tests/e2e/x_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using dui::testing::LayoutPoints;
using dui::testing::XDriver;
using namespace nimbrel;  // exit codes by name
using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::string kRoot = "HKLM\\SOFTWARE\\Zedmont\\Nimbrel";
constexpr char kDemoApp[] = "com.zedmont.demo";
constexpr char kDemoName[] = "星港物语";  // the devserver's name for it

// GDI+ and Wine's fonts against Cairo and Pango: glyph edges and the width of a string differ by
// a pixel or two, which the comparison looks past (kShiftRadius). What is left stays below 0.015 %
// on every installer card; a short link text swapped for another leaves 0.036 %, a missing
// checked option more, a wrong size 100 %.
constexpr int kShiftRadius = 2;
constexpr double kPictureShare = 0.0003;
// GDI+ emboldens a font without a bold face (the app-install window's large title) more heavily
// than Cairo does: 0.8 % of the card, which hides a short wrong text but not a missing control.
constexpr double kBoldTitleShare = 0.01;
// The installing card changes with the run at the moment of the picture (once in a dozen runs it
// differed by 0.17 % beyond the shift). A missing bar (1 %), status line or carousel picture
// stays above this.
constexpr double kInstallingShare = 0.0025;

// The installer window's installing card.
LayoutPoints InstallingLayout() {
  return LayoutPoints(dui::Skin::FromResource("ZIPRES", 102), "nimbrel_install_ui.xml",
                      [](dui::Window& w) {
                        w.FindControl("install_start_card")->SetVisible(false);
                        w.FindControl("main_display_card")->SetVisible(false);
                        w.FindControl("installing_display_card")->SetVisible(true);
                        w.FindControl("installing_card")->SetVisible(true);
                      });
}

LayoutPoints SdkLayout() {
  return LayoutPoints(dui::Skin::FromResource("ZIPRES", 102), "nimbrel_install_sdk_ui.xml");
}

class WineWindowScenario : public WineInstallScenario, public XSession {
 protected:
  void SetUp() override {
    goldens_are_mine_ = false;  // the Linux build's pictures
    shift_radius_ = kShiftRadius;
    // Wine's own dialogs in English whatever the host's language, so that the keys typed into
    // the folder dialog find its entries.
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    // The prefix is made before the server exists: wineboot shows nothing.
    WineInstallScenario::SetUp();
    if (HasFatalFailure())
      return;
    StartX();
    if (IsSkipped() || HasFatalFailure())
      return;
    StartDesktop(work_);
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    WineInstallScenario::TearDown();
    StopX();
  }

  // The tailored installer with its window; killed at the end of the test if still running.
  pid_t Start(const std::vector<std::string>& args,
              const std::string& out = "installer.out",
              const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{installer_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = StartWine(argv, out, extra_env);
    running_.push_back(pid);
    return pid;
  }
  int Wait(pid_t pid, std::chrono::milliseconds timeout = 180s) {
    const int code = WaitExitWithin(pid, timeout);
    if (code >= 0)
      running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    return code;
  }
  bool WaitEvent(const std::string& code, const std::string& card, const std::string& element) {
    return WaitForEvent(server_, code, card, element);
  }
  // Wine's shell folder dialog, by keyboard only: from the Desktop entry that it starts on,
  // type-ahead to My Computer, open it, step onto its first drive (C:), open that, type-ahead to
  // the folder and take it with Enter.
  void PickFolderOnC(xcb_window_t dialog, const std::string& folder) {
    Shot(dialog, "shell_folder_dialog");
    ASSERT_TRUE(x_.TypeText("m"));
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(x_.PressKey(XDriver::kKeyRight));
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(x_.TypeText(folder));
    std::this_thread::sleep_for(500ms);
    Shot(dialog, "shell_folder_dialog_chosen");
    ASSERT_TRUE(x_.PressKey(XDriver::kKeyReturn));
  }
  // The key as Wine's reg.exe exports it (its query shows no REG_QWORD data), ASCII only.
  std::string RegExport(const std::string& key) {
    const fs::path file = work_ / "export.reg";
    fs::remove(file);
    if (RunWine({"reg", "export", key, ZPath(file), "/y"}).exit_code != 0)
      return "";
    std::string text;
    for (char c : ReadFile(file)) {  // UTF-16LE
      if (c != '\0')
        text += c;
    }
    return text;
  }
  // The store component's setup replaced by one that waits `seconds` (marking its start) and
  // then fails.
  fs::path StallStoreSetup(int seconds) {
    const fs::path marker = work_ / "setup.started";
    const fs::path stage = StageComponent("store");
    fs::copy_file(WinBuild() / "bin" / "stalling_setup.exe", stage / "Setup.exe",
                  fs::copy_options::overwrite_existing);
    std::ofstream(stage / "stall.txt") << seconds << "\n" << ZPath(marker) << "\n";
    RepackComponent("store", stage);
    return marker;
  }

  std::vector<pid_t> running_;
};

// The main road, on a bare X server and under a real window manager: Wine needs none.
class WineDesktopScenario : public WineWindowScenario, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    window_manager_ = GetParam();
    WineWindowScenario::SetUp();
  }
};

// Accept, open the custom card, pick C:\Games in the shell's folder dialog, install; the product
// lands in the picked folder and the store takes over.
TEST_P(WineDesktopScenario, PersonInstallsIntoAFolderPickedInTheShellDialog) {
  fs::create_directories(Host("C:\\Games"));
  const LayoutPoints start = InstallerLayout(false);
  const LayoutPoints custom = InstallerLayout(true);
  // The first archive arrives late, so the installing card is there long enough to be seen.
  WriteScenario({{{"path", "/files/*"}, {"times", 1}, {"delay_ms", 4000}}});

  const pid_t pid = Start({});
  auto w = x_.FindWindow("Pelivo", 60s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  auto g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 664);
  EXPECT_EQ(g->height, 480);
  std::this_thread::sleep_for(500ms);
  Shot(*w, "start", kPictureShare);

  // The install button does nothing until the agreement is accepted.
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), 0);
  ASSERT_TRUE(ClickAt(*w, start.Center("authorize_option")));

  ASSERT_TRUE(ClickAt(*w, start.Center("expand_label")));
  std::this_thread::sleep_for(300ms);
  g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->height, 580);
  Shot(*w, "custom", kPictureShare);

  ASSERT_TRUE(ClickAt(*w, custom.Center("browse_btn")));
  auto dialog = x_.FindTransientFor(*w, 20s);
  ASSERT_TRUE(dialog) << "no folder dialog over the window";
  PickFolderOnC(*dialog, "Games");
  ASSERT_TRUE(x_.WaitForWindowGone(*dialog, 10s));

  ASSERT_TRUE(ClickAt(*w, custom.Center("install_btn")));
  std::this_thread::sleep_for(600ms);
  g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->height, 480);
  Shot(*w, "installing", kInstallingShare);

  EXPECT_EQ(Wait(pid), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_TRUE(x_.WaitForWindowGone(*w, 5s));
  // Files and registration where the picked folder says, read back through Wine.
  const std::string app = "C:\\Games\\Nimbrel\\Application";
  EXPECT_EQ(RegQuery(kRoot, "InstallPath"), "C:\\Games\\Nimbrel");
  EXPECT_TRUE(fs::exists(Host(app + "\\5.1.0.2\\NimbrelStore.exe")));
  EXPECT_TRUE(fs::exists(Host(app + "\\NimbrelLauncher.exe")));
  EXPECT_EQ(RegQuery("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel",
                     "UninstallString"),
            app + "\\Uninstall.exe");
  EXPECT_EQ(RegQuery("HKCR\\Nimbrel\\shell\\open\\command", ""),
            "\"" + app + "\\NimbrelLauncher.exe\" \"%1\"");
  EXPECT_TRUE(WaitForText(store_log_, "nimbrel://client/windowActive?", 20000)) << StoreUrls();
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "authorize_option"));
  EXPECT_TRUE(WaitEvent("dt_clck", "custom_install_card", "browse_btn"));
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "install_btn"));
  // The run ended on the completion card, whose action ends the window.
  EXPECT_TRUE(WaitEvent("dt_imp", "install_complete_card", ""));
  EXPECT_TRUE(WaitEvent("dt_clck", "install_complete_card", "complete_btn"));
}

INSTANTIATE_TEST_SUITE_P(Wine,
                         WineDesktopScenario,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Openbox" : "BareX");
                         });

// While a setup runs, Alt+F4 and the window manager's close do nothing; once the install has
// failed the same keys ask, and the person quits.
TEST_F(WineWindowScenario, AltF4IsRefusedWhileInstallingAndAsksOnceItEnded) {
  const fs::path started = StallStoreSetup(8);
  const LayoutPoints start = InstallerLayout(false);
  const LayoutPoints installing = InstallingLayout();
  const pid_t pid = Start({"--auto-authorize=1"});
  auto w = x_.FindWindow("Pelivo", 60s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  ASSERT_TRUE(WaitForText(started, "", 120000)) << Log();

  // The keyboard still reaches the window while a setup runs: the setup is a windows program and
  // opens no console window that would take the foreground.
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyF4, XDriver::kAlt));
  ASSERT_TRUE(x_.SendDeleteWindow(*w));
  EXPECT_FALSE(x_.FindTransientFor(*w, 2s)) << "a box came up while installing";
  EXPECT_TRUE(x_.IsViewable(*w)) << "the window went while installing";

  // The setup fails: the failure text stays and the close button is back.
  ASSERT_TRUE(WaitForText(LogPath(), "execute setup fail", 60000)) << Log();
  std::this_thread::sleep_for(1s);
  Shot(*w, "setup_failed");
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyF4, XDriver::kAlt));
  auto quit = x_.FindTransientFor(*w, 10s);
  ASSERT_TRUE(quit) << "no quit box";
  auto g = x_.GetGeometry(*quit);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 464);
  EXPECT_EQ(g->height, 220);
  Shot(*quit, "quit_box", kPictureShare);
  ASSERT_TRUE(ClickAt(*quit, MessageBoxLayout().Center("confirm_btn")));
  EXPECT_EQ(Wait(pid, 30s), kExitSetupFailed);
  EXPECT_TRUE(WaitEvent("dt_imp", "quit_install_card", ""));
  EXPECT_TRUE(WaitEvent("dt_clck", "quit_install_card", "confirm_btn"));
}

// A second installer while the first one shows its window: the box says so, it ends with 101,
// and the first one is still there to quit.
TEST_F(WineWindowScenario, SecondInstallerShowsTheDownloadTipBox) {
  const pid_t first =
      Start({R"(--from-source={"channel_id":80000,"display_name":"Demo First"})"}, "first.out");
  auto w = x_.FindWindow("Demo First", 60s);
  ASSERT_TRUE(w) << ReadFile(work_ / "first.out");
  const pid_t second = Start({}, "second.out");
  auto box = x_.FindWindow("Pelivo", 60s);
  ASSERT_TRUE(box) << ReadFile(work_ / "second.out");
  auto g = x_.GetGeometry(*box);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 464);
  EXPECT_EQ(g->height, 220);
  Shot(*box, "already_running", kPictureShare);
  const LayoutPoints box_map = MessageBoxLayout();
  // One button, moved right by the padding of a lone button.
  ASSERT_TRUE(
      ClickAt(*box, {box_map.Center("confirm_btn").x + 130, box_map.Center("confirm_btn").y}));
  EXPECT_EQ(Wait(second, 60s), kExitAnotherInstaller) << ReadFile(work_ / "second.out");
  EXPECT_TRUE(WaitEvent("dt_clck", "quit_install_card", "confirm_btn"));

  const LayoutPoints start = InstallerLayout(false);
  ASSERT_TRUE(x_.IsViewable(*w));
  ASSERT_TRUE(ClickAt(*w, start.Center("close_btn")));
  auto quit = x_.FindTransientFor(*w, 10s);
  ASSERT_TRUE(quit) << "no quit box";
  ASSERT_TRUE(ClickAt(*quit, box_map.Center("confirm_btn")));
  EXPECT_EQ(Wait(first, 60s), kExitCancelled);
}

// The app-install window of an SDK launch: the engine is installed, the app goes to the Windows
// fake store, and the window follows the store's reports for it to the end.
TEST_F(WineWindowScenario, AppInstallWindowHandsTheAppToTheStoreAndFollowsIt) {
  golden_prefix_ = "sdk_";
  const fs::path script = work_ / "app_script.json";
  std::ofstream(script) << nlohmann::json{
      {"states",
       {{{"state", "app_downloading"}, {"progress", "0.5"}, {"delay_ms", 500}},
        {{"state", "app_install_complete"}, {"app_id", "com.other.app"}, {"delay_ms", 3000}},
        {{"state", "app_installing"}, {"delay_ms", 1000}},
        {{"state", "app_install_complete"},
         {"delay_ms", 1000}}}}}.dump();
  const LayoutPoints start = SdkLayout();
  const pid_t pid =
      Start({"--install-ui=1", std::string("--app-id=") + kDemoApp, "--app-install-mode=1"},
            "installer.out", {"NIMBREL_FAKE_STORE_APP_SCRIPT=" + ZPath(script)});
  // Name and icon come from the server.
  auto w = x_.FindWindow(kDemoName, 60s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  auto g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 606);
  EXPECT_EQ(g->height, 412);
  EXPECT_EQ(CountRequests("/files/icons/com.zedmont.demo.downloader.png", "GET"), 1);
  std::this_thread::sleep_for(500ms);
  Shot(*w, "start", kBoldTitleShare);

  ASSERT_TRUE(ClickAt(*w, start.Center("authorize_option")));
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  // The engine is installed and the app handed to the store, which reports half of it after
  // half a second and nothing more for three.
  ASSERT_TRUE(WaitForText(store_log_, "nimbrel://app/callAppAutoAdaptiveEnv?", 180000))
      << ReadFile(work_ / "installer.out");
  EXPECT_THAT(StoreUrls(), HasSubstr("&pkgname=com.zedmont.demo&"));
  std::this_thread::sleep_for(1500ms);
  Shot(*w, "app_downloading", kBoldTitleShare);
  // A report for another package changes nothing; then the app's own end closes the window.
  std::this_thread::sleep_for(2700ms);
  EXPECT_TRUE(x_.IsViewable(*w)) << "a report for another package closed it";
  EXPECT_EQ(Wait(pid), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_TRUE(x_.WaitForWindowGone(*w, 5s));
  EXPECT_THAT(RegExport("HKCU\\SOFTWARE\\Zedmont\\Nimbrel\\Mark"),
              HasSubstr("\"pcplv.sdk.mark\"=hex(b):01,00,00,00,00,00,00,00"));
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "install_btn"));
  EXPECT_TRUE(WaitEvent("dt_imp", "installing_card", "none_element"));
  EXPECT_TRUE(WaitEvent("dt_imp_end", "installing_card", "none_element"));
}

}  // namespace
}  // namespace e2e
