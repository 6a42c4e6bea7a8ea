// The installer window as a person uses it: a private X server, real pointer and key events
// through XTest, the devserver and the fake store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_packet.h"
#include "src/common/ipc/messages.h"
#include "src/kits/dui/folder_picker.h"
#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/layout_points.h"
#include "src/kits/dui/testing/picture_compare.h"
#include "src/kits/dui/testing/x_driver.h"
#include "src/kits/dui/testing/xvfb.h"
#include "src/kits/dui/window.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "tests/e2e/window_scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using dui::testing::XDriver;
using nimbrel::kExitAnotherInstaller;
using nimbrel::kExitCancelled;
using nimbrel::kExitMd5Mismatch;
using nimbrel::kExitSuccess;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using dui::testing::LayoutPoints;

// Each person-facing scenario on a bare X server and under a real reparenting window manager.
class DesktopScenario : public WindowScenario, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    window_manager_ = GetParam();
    WindowScenario::SetUp();
  }
  // A box or picker sits centred over its owner (window-manager frames aside).
  void ExpectCentredOver(xcb_window_t child, xcb_window_t owner) {
    auto c = x_.GetGeometry(child);
    auto o = x_.GetGeometry(owner);
    ASSERT_TRUE(c && o);
    EXPECT_NEAR(c->x + c->width / 2, o->x + o->width / 2, 2);
    EXPECT_NEAR(c->y + c->height / 2, o->y + o->height / 2, 2);
  }
};

// Accept, choose a folder on D:, install, and the store takes over.
TEST_P(DesktopScenario, PersonInstallsIntoAChosenFolderThroughTheWindow) {
  const fs::path d = prefix_.path() / "drive_d";
  fs::create_directories(d / "Games");
  std::ofstream(platform::PrefixDir() / "drives.json") << nlohmann::json{
      {"C",
       {{"disk_number", 0}, {"trim", false}, {"seek_penalty", true}, {"free_bytes", 107374182400}}},
      {"D",
       {{"path", d.string()},
        {"disk_number", 1},
        {"trim", false},
        {"seek_penalty", true},
        {"label", "Games"}}}}.dump();
  const LayoutPoints start = InstallerLayout(false);
  const LayoutPoints custom = InstallerLayout(true);
  // The first archive arrives late, so the installing card is there long enough to be seen.
  WriteScenario({{{"path", "/files/*"}, {"times", 1}, {"delay_ms", 4000}}});

  const pid_t pid = Start({});
  auto w = x_.FindWindow("Pelivo", 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  auto g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 664);
  EXPECT_EQ(g->height, 480);
  EXPECT_TRUE(x_.HasIcon(*w));
  std::this_thread::sleep_for(300ms);
  Shot(*w, "start", 0.02);

  // The install button does nothing until the agreement is accepted.
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), 0);
  ASSERT_TRUE(ClickAt(*w, start.Center("authorize_option")));

  // Custom install: the window grows and the folder picker chooses D:\Games.
  ASSERT_TRUE(ClickAt(*w, start.Center("expand_label")));
  g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->height, 580);
  Shot(*w, "custom", 0.02);
  ASSERT_TRUE(ClickAt(*w, custom.Center("browse_btn")));
  auto picker = x_.FindWindow(dui::folder_picker::kCaption, 10s);
  ASSERT_TRUE(picker);
  EXPECT_EQ(x_.TransientFor(*picker).value_or(0), *w);
  ExpectCentredOver(*picker, *w);  // over the grown window
  namespace fp = dui::folder_picker;
  ASSERT_TRUE(ClickAt(*picker, fp::ExpanderPoint(1, 0)));  // D: below C:
  ASSERT_TRUE(ClickAt(*picker, fp::RowPoint(2, 1)));       // D:\Games
  Shot(*picker, "picker", 0.02);
  ASSERT_TRUE(ClickAt(*picker, fp::kOk));
  ASSERT_TRUE(x_.WaitForWindowGone(fp::kCaption, 5s));

  ASSERT_TRUE(ClickAt(*w, custom.Center("install_btn")));
  std::this_thread::sleep_for(400ms);
  Shot(*w, "installing", 0.05);
  g = x_.GetGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->height, 480);

  EXPECT_EQ(Wait(pid), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_EQ(RegText(L"HKLM\\SOFTWARE\\Zedmont\\Nimbrel", L"InstallPath"), L"D:\\Games\\Nimbrel");
  EXPECT_TRUE(fs::exists(d / "Games" / "Nimbrel"));
  EXPECT_THAT(StoreUrls(), HasSubstr("nimbrel://client/windowActive"));
  EXPECT_TRUE(WaitEvent("dt_imp", "install_start_card", "install_btn") ||
              WaitEvent("dt_imp", "install_start_card", "authorize_option"));
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "install_btn"));
  EXPECT_TRUE(WaitEvent("dt_clck", "custom_install_card", "browse_btn"));
}

// A damaged download: the red failure text stays, and Alt+F4 asks before quitting.
TEST_P(DesktopScenario, DamagedArchiveShowsTheFailureAndAltF4AsksToQuit) {
  WriteScenario({{{"path", "/files/*"}, {"corrupt", true}}});
  const LayoutPoints start = InstallerLayout(false);
  const pid_t pid = Start({"--auto-authorize=1"});
  auto w = x_.FindWindow("Pelivo", 30s);
  ASSERT_TRUE(w);
  ASSERT_TRUE(ClickAt(*w, start.Center("install_btn")));
  ASSERT_TRUE(WaitForText(LogPath(), "compare md5 fail", 60000));
  std::this_thread::sleep_for(1s);
  Shot(*w, "failed", 0.05);
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyF4, XDriver::kAlt));
  // The quit question is a box of its own, owned by the window.
  auto quit = FindBox(*w, "Pelivo");
  ASSERT_TRUE(quit) << "no quit box";
  EXPECT_EQ(x_.TransientFor(*quit).value_or(0), *w);
  ExpectCentredOver(*quit, *w);
  const LayoutPoints box_map = MessageBoxLayout();
  Shot(*quit, "quit_box", 0.02);
  ASSERT_TRUE(ClickAt(*quit, box_map.Center("confirm_btn")));
  EXPECT_EQ(Wait(pid, 30s), kExitMd5Mismatch);
  EXPECT_TRUE(WaitEvent("dt_clck", "quit_install_card", "confirm_btn"));
}

// A person without a mouse: Esc answers the quit question with cancel, Tab reaches the
// agreement, Space accepts it, Shift+Tab goes back to the install button and Enter installs.
TEST_P(DesktopScenario, KeyboardOnlyPersonInstalls) {
  const pid_t pid = Start({});
  auto w = x_.FindWindow("Pelivo", 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "installer.out");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyF4, XDriver::kAlt));
  auto quit = FindBox(*w, "Pelivo");
  ASSERT_TRUE(quit) << "no quit box";
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyEscape));
  EXPECT_TRUE(x_.WaitForWindowGone(*quit, 5s));
  EXPECT_TRUE(WaitEvent("dt_clck", "quit_install_card", "cancel_btn"));
  // Minimise and close come first in the window's order; the disabled install button is skipped.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(x_.PressKey(XDriver::kKeyTab));
  ASSERT_TRUE(x_.PressKey(XDriver::kKeySpace));
  std::this_thread::sleep_for(200ms);
  Shot(*w, "keyboard_focus");
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "authorize_option"));
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyTab, XDriver::kShift));
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyReturn));
  EXPECT_EQ(Wait(pid), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "install_btn"));
}

// A server that sends 20 MiB where a carousel picture is expected: both downloads stop at the
// pictures' cap, nothing that size lands on disk, and the packaged pictures stay.
TEST_F(WindowScenario, OversizedCarouselPictureIsCutOff) {
  const fs::path big = server_ / "files" / "carousel" / "big.png";
  fs::create_directories(big.parent_path());
  {
    std::ofstream out(big, std::ios::binary);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 20; ++i)
      out << chunk;
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(Ports()["https"].get<int>()) +
                          "/files/carousel/big.png";
  const nlohmann::json source = {{"channel_id", 80000}, {"carousel_image_url", {url}}};
  Start({"--from-source=" + source.dump()});
  ASSERT_TRUE(x_.FindWindow("Pelivo", 30s)) << ReadFile(work_ / "installer.out");
  // The first way and the second one, each stopped at the cap.
  for (int i = 0; i < 600 && CountRequests("/files/carousel/big.png", "GET") < 2; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_GE(CountRequests("/files/carousel/big.png", "GET"), 2);
  std::this_thread::sleep_for(2s);
  const fs::path local =
      Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp) +
           L"\\Zedmont\\Nimbrel\\install-resources\\80000_Nimbrel\\carousel_0.png");
  std::error_code ec;
  const uintmax_t size = fs::exists(local, ec) ? fs::file_size(local, ec) : 0;
  EXPECT_LE(size, 8u << 20) << "the picture was taken whole";
}

// An installed product: no window, straight to the store.
TEST_F(WindowScenario, InstalledProductShowsNoWindowAndLaunchesTheStore) {
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  const std::string urls_before = StoreUrls();
  // Every window mapped while the installer runs counts, however briefly.
  dui::testing::MapWatcher maps;
  ASSERT_TRUE(maps.Connect());
  const pid_t pid = Start({});
  EXPECT_EQ(Wait(pid, 60s), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_EQ(maps.Maps(), 0) << "a window was shown";
  // The store is started through the protocol and writes its URL on its own time.
  for (int i = 0; i < 200 && StoreUrls().size() <= urls_before.size(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_GT(StoreUrls().size(), urls_before.size());
  EXPECT_THAT(Log(), HasSubstr("nimbrel already install"));
}

INSTANTIATE_TEST_SUITE_P(Desktop,
                         DesktopScenario,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Openbox" : "BareX");
                         });

class WindowManagerScenario : public WindowScenario {
 protected:
  WindowManagerScenario() { window_manager_ = true; }
};

// On a desktop with a window manager: the minimise button really iconifies the window, a second
// installer brings it back to the front, and the title bar's close asks before quitting.
TEST_F(WindowManagerScenario, MinimiseBringToFrontAndTitleBarClose) {
  const pid_t first =
      Start({R"(--from-source={"channel_id":80000,"display_name":"Demo First"})"}, "first.out");
  auto w = x_.FindWindow("Demo First", 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "first.out");
  EXPECT_EQ(x_.WmState(*w).value_or(0), 1u);  // normal
  const LayoutPoints start = InstallerLayout(false);
  ASSERT_TRUE(ClickAt(*w, start.Center("mini_btn")));
  bool iconic = false;
  for (int i = 0; i < 100 && !iconic; ++i) {
    iconic = x_.WmState(*w).value_or(0) == 3 || x_.HasNetWmState(*w, "_NET_WM_STATE_HIDDEN");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(iconic) << "the minimise button did not minimise";
  EXPECT_TRUE(WaitEvent("dt_clck", "install_start_card", "mini_btn"));

  // A second installer: its box, then the first window back in front.
  const pid_t second = Start({}, "second.out");
  auto box = x_.FindWindow("Pelivo", 30s);
  ASSERT_TRUE(box) << ReadFile(work_ / "second.out");
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyReturn));  // the box's default button
  EXPECT_EQ(Wait(second, 30s), kExitAnotherInstaller);
  // Once its box is answered, the second installer brings the running one back.
  bool restored = false;
  for (int i = 0; i < 100 && !restored; ++i) {
    restored = x_.WmState(*w).value_or(0) == 1 && x_.IsViewable(*w) &&
               !x_.HasNetWmState(*w, "_NET_WM_STATE_HIDDEN");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(restored) << "the running installer was not brought back";

  // The title bar's close (WM_DELETE_WINDOW from the window manager) asks; Esc keeps the window.
  ASSERT_TRUE(x_.SendDeleteWindow(*w));
  auto quit = FindBox(*w, "Demo First");
  ASSERT_TRUE(quit) << "no quit box";
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyEscape));
  EXPECT_TRUE(x_.WaitForWindowGone(*quit, 5s));
  EXPECT_TRUE(x_.IsViewable(*w));
  ASSERT_TRUE(x_.SendDeleteWindow(*w));
  quit = FindBox(*w, "Demo First");
  ASSERT_TRUE(quit);
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyReturn));
  EXPECT_EQ(Wait(first, 30s), kExitCancelled);
}

// A second installer while the first one shows its window: the box says so and it ends with 101.
TEST_F(WindowScenario, SecondInstallerShowsTheAlreadyRunningBox) {
  const pid_t first =
      Start({R"(--from-source={"channel_id":80000,"display_name":"Demo First"})"}, "first.out");
  auto w = x_.FindWindow("Demo First", 30s);
  ASSERT_TRUE(w) << ReadFile(work_ / "first.out");
  const pid_t second = Start({}, "second.out");
  auto box = x_.FindWindow("Pelivo", 30s);
  ASSERT_TRUE(box) << ReadFile(work_ / "second.out");
  auto g = x_.GetGeometry(*box);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 464);
  EXPECT_EQ(g->height, 220);
  Shot(*box, "already_running", 0.02);
  const LayoutPoints box_map = MessageBoxLayout();
  // One button, moved right by the padding of a lone button.
  ASSERT_TRUE(
      ClickAt(*box, {box_map.Center("confirm_btn").x + 130, box_map.Center("confirm_btn").y}));
  EXPECT_EQ(Wait(second, 30s), kExitAnotherInstaller);

  // The first one quits from its start card: the user's cancel.
  const LayoutPoints start = InstallerLayout(false);
  ASSERT_TRUE(ClickAt(*w, start.Center("close_btn")));
  auto quit = FindBox(*w, "Demo First");
  ASSERT_TRUE(quit);
  ASSERT_TRUE(ClickAt(*quit, box_map.Center("confirm_btn")));
  EXPECT_EQ(Wait(first, 30s), kExitCancelled);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

using namespace std::chrono_literals;
using dui::testing::LayoutPoints;
using dui::testing::XDriver;

class ResettingServerScenario : public WindowScenario {
 protected:
  ResettingServerScenario() { reset_when_idle_ = true; }
};

// xvfb-run's server resets when its last client leaves. Probed once (as xdpyinfo would), then
// the installer alone: its window is on the display, and quitting it ends the run.
TEST_F(ResettingServerScenario, WindowShowsOnAServerThatResetsWhenIdle) {
  {
    XDriver probe;
    ASSERT_TRUE(probe.Connect());
  }
  const pid_t pid = Start({});
  // Nobody else connects while the installer starts: a reset now would find it unconnected.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(x_.Connect());
  auto w = x_.FindWindow("Pelivo", 30s);
  ASSERT_TRUE(w) << "no window on the display\n" << ReadFile(work_ / "installer.out");
  ASSERT_TRUE(x_.PressKey(XDriver::kKeyF4, XDriver::kAlt));
  auto quit = FindBox(*w, "Pelivo");
  ASSERT_TRUE(quit) << "no quit box";
  ASSERT_TRUE(ClickAt(*quit, MessageBoxLayout().Center("confirm_btn")));
  EXPECT_EQ(Wait(pid, 30s), kExitCancelled) << ReadFile(work_ / "installer.out");
}

// The store (or the SDK) stops the run while a setup runs: each window ends with the stop's code
// instead of hiding for ever with the installer's mutex held, and the next installer installs.
struct StopCase {
  const char* name;
  std::vector<std::string> args;
  std::string title;
  std::string app_id;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class WindowStopScenario : public WindowScenario, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override {
    WindowScenario::SetUp();
    if (IsSkipped())
      return;
    ipc::IpcContext::Instance().InitWithNamespaceForTesting(ipc::kClientPcplvSdk, true);
  }
  void TearDown() override {
    ipc::IpcContext::Instance().Stop();
    WindowScenario::TearDown();
  }
  bool SendStop(const std::string& app_id) {
    ipc::Json data{{"code", 2}};
    if (!app_id.empty())
      data["app_id"] = app_id;
    auto packet = ipc::IpcPacket::Make(ipc::kClientPcplvSdk, ipc::kClientInstaller,
                                       ipc::kMsgInstallCtrl, data, false);
    return ipc::IpcContext::Instance().Send(std::move(packet), ipc::kSendGlobal);
  }
};

TEST_P(WindowStopScenario, StopDuringASetupEndsTheWindowAndTheNextInstallerInstalls) {
  const StopCase& c = GetParam();
  const fs::path marker = work_ / "store-setup.started";
  fs::path stage = StageComponent("store");
  SlowStoreSetup(stage, marker, 6);
  RepackComponent("store", stage);
  const pid_t pid = Start(c.args);
  ASSERT_TRUE(x_.FindWindow(c.title, 30s)) << ReadFile(work_ / "installer.out");
  ASSERT_TRUE(WaitForText(marker, "", 60000)) << ReadFile(work_ / "installer.out");
  ASSERT_TRUE(SendStop(c.app_id));
  // The setup has 6 s to go; the stop waits 3 s of them and the run ends as a stop time-out.
  EXPECT_EQ(Wait(pid, 30s), nimbrel::kExitStopTimeout) << "the window hung after the stop";
  EXPECT_TRUE(x_.WaitForWindowGone(c.title, 1s));
  const RunResult next = RunInstaller({"--mode=2"});
  EXPECT_EQ(next.exit_code, kExitSuccess) << next.output;
  EXPECT_TRUE(RegKeyExists(L"HKLM\\SOFTWARE\\Zedmont\\Nimbrel"));
}

INSTANTIATE_TEST_SUITE_P(
    EachWindow,
    WindowStopScenario,
    // Two components: after the stop no further step runs that would close the window itself.
    ::testing::Values(StopCase{"InstallerWindow", {"--mode=1", "--engine-type=1"}, "Pelivo", ""},
                      StopCase{"AppInstallWindow",
                               {"--install-ui=1", "--app-id=com.zedmont.demo", "--mode=1",
                                "--engine-type=1"},
                               "星港物语",
                               "com.zedmont.demo"}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
