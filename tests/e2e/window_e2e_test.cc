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

// Accept, choose a folder on D:, install, and the store takes over.
TEST_F(WindowScenario, PersonInstallsIntoAChosenFolderThroughTheWindow) {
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
TEST_F(WindowScenario, DamagedArchiveShowsTheFailureAndAltF4AsksToQuit) {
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
  const LayoutPoints box_map = MessageBoxLayout();
  Shot(*quit, "quit_box", 0.02);
  ASSERT_TRUE(ClickAt(*quit, box_map.Center("confirm_btn")));
  EXPECT_EQ(Wait(pid, 30s), kExitMd5Mismatch);
  EXPECT_TRUE(WaitEvent("dt_clck", "quit_install_card", "confirm_btn"));
}

// An installed product: no window, straight to the store.
TEST_F(WindowScenario, InstalledProductShowsNoWindowAndLaunchesTheStore) {
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  const std::string urls_before = StoreUrls();
  const pid_t pid = Start({});
  EXPECT_EQ(Wait(pid, 60s), kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_FALSE(x_.FindWindow("Pelivo", 100ms));
  EXPECT_GT(StoreUrls().size(), urls_before.size());
  EXPECT_THAT(Log(), HasSubstr("nimbrel already install"));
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
