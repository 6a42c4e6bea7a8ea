// The installer window offscreen, with the real skin and the pipeline's fakes.
#include "src/nimbrel_install/src/wrapper/install_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "src/common/base/deployment.h"
#include "src/common/base/desktop_integration.h"
#include "src/common/base/registry_values.h"
#include "src/kits/dui/clock.h"
#include "src/kits/dui/offscreen_host.h"
#include "src/nimbrel_install/src/impl/testing/install_fixture.h"
#include "src/nimbrel_install/src/wrapper/tiny_message_box.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// Drives the installer window offscreen through simulated clicks, direct notifications and pumped
// messages, then checks control texts, cards, reported events and recorded side effects. The
// fixture fills the window's dependencies with lambdas that record into the fixture or read its
// fields, so a test sets a field first and acts afterwards. Some tests call Open and pump the
// window by hand; others build it themselves, post their clicks as tasks and then block in Exec or
// ShowModal until it closes. Loops that build a fresh window per pass call Reset first. BoxCall
// holds one recorded box; the feedback box fills just its first two fields.
struct BoxCall {
  std::string card, source_card, title, text, confirm, cancel;
};

// The lambdas made by Deps keep a pointer to this fixture, so neither the window nor its fetches
// may run on after the fixture is gone. TearDown keeps that order.
class InstallWindowTest : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // Held in an optional so that the override starts here, after the base set-up, and lives as
    // long as the fixture object instead of ending with this call.
    no_display_.emplace("DISPLAY", nullptr);
  }
  void TearDown() override {
    // The fixture lets go of the window before the drain, and the drain comes before the base
    // tear-down, because a fetch still running reads this fixture's URL sets.
    window_.reset();
    // The window's fetches end with the test: none is left unjoined at exit.
    EXPECT_TRUE(WindowTasks().Drain(std::chrono::seconds(10)));
    InstallFixture::TearDown();
  }

  // Each member of UiDeps gets a value here, since one left empty would be filled with the real
  // machine or network. The lambdas read the fixture's fields when they are called, so a test can
  // change box_answer_ or chosen_folder_ while the window is open and the next call sees it.
  UiDeps Deps() {
    UiDeps d;
    d.host = dui::HostKind::kOffscreen;
    d.fetch_feedback_group = [] { return data::FeedbackGroup{"123456789", "https://kt.test/g"}; };
    d.message_box = [this](dui::Window*, const std::string& card, const std::string& source,
                           const RunOutcome&, const std::string& title, const std::string& text,
                           const data::FeedbackGroup&, const std::string& confirm,
                           const std::string& cancel) {
      boxes_.push_back({card, source, title, text, confirm, cancel});
      return box_answer_;
    };
    // This callback is given no card name, so the call is stored under kCardFeedbackTip. Both
    // kinds of box then land in boxes_ in the order they were opened.
    d.feedback_box = [this](dui::Window*, const std::string& source, const RunOutcome&,
                            const data::FeedbackGroup&) {
      boxes_.push_back({kCardFeedbackTip, source, "", "", "", ""});
      return 8;
    };
    d.shell_open = [this](const std::wstring& target) { opened_.push_back(target); };
    d.download = [this](const std::string& url, const std::wstring& path) {
      return FakeFetch(url, path, false);
    };
    d.fallback_download = [this](const std::string& url, const std::wstring& path) {
      return FakeFetch(url, path, true);
    };
    d.browse_for_folder = [this](dui::Window*) { return chosen_folder_; };
    d.store_running = [this] { return store_running_.load(); };
    // The default interval is 5000 ms; at 5 ms the watcher notices a cleared store_running_ almost
    // at once.
    d.store_poll_interval = std::chrono::milliseconds(5);
    d.launch_market = [this](const InstallerState&) { ++launches_; };
    d.install_and_notify = [this](const InstallerState&) {
      ++app_handoffs_;
      return true;
    };
    return d;
  }

  // The first path fails for a URL in either set, the second just for one in failing_urls_both_.
  // With b.png in failing_urls_ alone, the first call answers 404 and the second answers 200 and
  // saves the file.
  net::HttpResponse FakeFetch(const std::string& url, const std::wstring& path, bool second) {
    net::HttpResponse r;
    const bool fails = second ? failing_urls_both_.count(url)
                              : failing_urls_.count(url) || failing_urls_both_.count(url);
    if (fails) {
      r.http_code = 404;
      // Leaves before the file is written, so a failed fetch never puts a picture on the disk.
      return r;
    }
    r.http_code = 200;
    std::ofstream(*platform::ToHostPath(path), std::ios::binary) << "png";
    return r;
  }

  // Builds a window up to the state Exec reaches before its loop, so the test itself must pump
  // posted messages and timers. The reference is good while window_ holds this window; another
  // Open replaces it.
  InstallWindow& Open(const std::vector<std::string>& args = {}) {
    Configure(args);
    window_ = std::make_shared<InstallWindow>(Deps());
    window_->SetInstall(MakeInstall(window_));
    EXPECT_TRUE(window_->InitForTesting());
    return *window_;
  }

  dui::Control* Find(const char* name) { return window_->window().FindControl(name); }
  // A fatal assertion in a helper returns from the helper alone: after a failed click the calling
  // test still goes on to its own checks.
  void Click(const char* name) {
    ASSERT_TRUE(window_->window().ClickForTesting(Find(name))) << name;
  }
  // The lookup result is used unchecked, so the name must exist in the loaded layout.
  std::string Text(const char* name) { return Find(name)->GetText(); }

  std::optional<testing_support::ScopedEnvVar> no_display_;
  std::shared_ptr<InstallWindow> window_;
  std::vector<BoxCall> boxes_;
  // The tests use 2 as the cancelling answer, which leaves the window open, and 1 as the
  // confirming one, which lets it close.
  int box_answer_ = 2;
  std::vector<std::wstring> opened_;
  std::set<std::string> failing_urls_, failing_urls_both_;
  // Empty stands for a folder picker the user cancelled.
  std::optional<std::string> chosen_folder_;
  // Atomic because the store watcher's thread reads it while a test clears it on the UI thread.
  std::atomic<bool> store_running_{true};
  int launches_ = 0;
  int app_handoffs_ = 0;
};

TEST_F(InstallWindowTest, AgreementOptionEnablesTheInstallButton) {
  for (bool auto_authorize : {false, true}) {
    SCOPED_TRACE(auto_authorize);
    Reset();
    InstallWindow& w = Open(auto_authorize ? std::vector<std::string>{"--auto-authorize=1"}
                                           : std::vector<std::string>{});
    auto* install = w.window().Find<dui::Button>("install_btn");
    EXPECT_EQ(install->IsEnabled(), auto_authorize);
    EXPECT_EQ(w.window().Find<dui::Option>("authorize_option")->IsSelected(), auto_authorize);
    Click("authorize_option");
    // One click must flip the button and the stored authorization together, from whichever state
    // the command line set.
    EXPECT_EQ(install->IsEnabled(), !auto_authorize);
    EXPECT_EQ(w.installer_state().authorized, !auto_authorize);
    EXPECT_EQ(EventParam("dt_clck", "element_id"), "authorize_option");
    // The event names the state after the click: a window that started authorized reports
    // "disable".
    EXPECT_EQ(EventParam("dt_clck", "setup"), auto_authorize ? "disable" : "enable");
  }
}

TEST_F(InstallWindowTest, StartCardShowsTheProductAndTheFeedbackGroup) {
  InstallWindow& w = Open();
  EXPECT_EQ(w.current_card(), kCardInstallStart);
  EXPECT_EQ(w.window().size().cy, 480);
  EXPECT_FALSE(Find("title_tag_label")->IsVisible());
  EXPECT_EQ(Find("mini_btn")->padding().left, 498);
  EXPECT_TRUE(Find("main_logo_card")->IsVisible());
  EXPECT_FALSE(Find("custom_install_card")->IsVisible());
  EXPECT_EQ(Text("install_path_edit"),
            platform::WideToUtf8(base::ProductLocations::Instance().GetInstallPath()));
  // The group arrives from the fetch thread through WM_FEEDBACK_READY.
  for (int i = 0; i < 200 && Text("feedback_label") != "加群反馈：123456789"; ++i) {
    // Sleeping alone would not change the label, because the posted message is handled in the
    // pump. 200 rounds of 5 ms bound the wait to about a second, after which the check below fails
    // if the group has not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.window().PumpForTesting();
  }
  EXPECT_EQ(Text("feedback_label"), "加群反馈：123456789");
  EXPECT_EQ(EventParam("dt_imp", "card_id"), kCardInstallStart);
}

TEST_F(InstallWindowTest, ExpandSwitchesBetweenStartAndCustomCards) {
  InstallWindow& w = Open();
  Click("expand_label");
  EXPECT_EQ(w.current_card(), kCardCustomInstall);
  EXPECT_EQ(w.window().size().cy, 580);
  EXPECT_TRUE(Find("custom_install_card")->IsVisible());
  EXPECT_EQ(Find("main_card")->bk_image().file, "img/bkg_custom_install.png");
  // The click went to the label, but the report carries the button's id, so the two controls count
  // as one in the events.
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "expand_btn");
  Click("expand_btn");
  EXPECT_EQ(w.current_card(), kCardInstallStart);
  EXPECT_EQ(w.window().size().cy, 480);
  EXPECT_FALSE(Find("custom_install_card")->IsVisible());
  EXPECT_EQ(Find("main_card")->bk_image().file, "img/bkg_main.png");
}

TEST_F(InstallWindowTest, OptionClickStoresTheNegationOfTheStateRead) {
  struct Case {
    const char* option;
    // A pointer to member lets one loop body check three different fields of the installer state.
    int32_t InstallerState::*field;
  };
  for (const Case& c : {Case{"start_menu_option", &InstallerState::create_start_menu_link},
                        Case{"desktop_link_option", &InstallerState::create_desktop_link},
                        Case{"auto_start_option", &InstallerState::auto_start_market}}) {
    SCOPED_TRACE(c.option);
    Reset();
    InstallWindow& w = Open();
    Click("expand_label");
    EXPECT_TRUE(w.window().Find<dui::Option>(c.option)->IsSelected());
    Click(c.option);
    // The options start selected, so the first click stores 0 and the second stores 1; the control
    // and the field must agree after the first click.
    EXPECT_EQ(w.installer_state().*c.field, 0);
    EXPECT_FALSE(w.window().Find<dui::Option>(c.option)->IsSelected());
    EXPECT_EQ(EventParam("dt_clck", "setup"), "disable");
    // Clicking the desktop option sets this mark; the other two options must leave it alone.
    EXPECT_EQ(w.installer_state().desktop_option_touched,
              std::string(c.option) == "desktop_link_option");
    Click(c.option);
    EXPECT_EQ(w.installer_state().*c.field, 1);
    EXPECT_EQ(EventParam("dt_clck", "setup"), "enable");
  }
}

// With install priority the engine's part fills just the first 18% of the bar, leaving the rest to
// the app: 100.0 for type 2 reads 18.00% there. Without priority the scale is 1 and 50.0 stays
// 50.00%.
TEST_F(InstallWindowTest, ProgressTextsFollowTheScale) {
  struct Case {
    const char* priority;
    // The braces give state, component type and percentage in that order. A missing percentage
    // while downloading reads as 0.00%, type 42 is not in the name table and reads "Other", and a
    // missing type while installing reads as the Pelivo component.
    InstallNotification n;
    const char* text;
    // The bar takes whole numbers, so 12.5 shows as 12. While a component is being installed the
    // bar stands at the end of the scale: 100 without priority, 18 with it.
    int bar;
  };
  const Case cases[] = {
      {"0", {kStateDownloading, 1, 50.0, {}}, "50.00% 正在下载Pelivo组件，请稍候...", 50},
      {"0", {kStateDownloading, 3, {}, {}}, "0.00% 正在下载Android子系统，请稍候...", 0},
      {"0", {kStateDownloading, 42, 12.5, {}}, "12.50% 正在下载Other，请稍候...", 12},
      {"1", {kStateDownloading, 2, 100.0, {}}, "18.00% 正在下载虚拟化组件，请稍候...", 18},
      {"0", {kStateInstallingComponent, 4, {}, {}}, "正在安装Mivox小程序组件，请稍候...", 100},
      {"1", {kStateInstallingComponent, {}, {}, {}}, "正在安装Pelivo组件，请稍候...", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    InstallWindow& w = Open({std::string("--app-install-mode=") + c.priority});
    w.HandleInstallNotify(c.n);
    EXPECT_EQ(Text("installing_precent_label"), c.text);
    EXPECT_EQ(w.window().Find<dui::Progress>("installing_progress")->value(), c.bar);
  }
}

TEST_F(InstallWindowTest, AppProgressRunsFromTheScaleToTheEnd) {
  InstallWindow& w = Open({"--app-install-mode=1", "--from-source", R"({"display_name": "Hero"})"});
  AppStateMessage m;
  m.state = "app_downloading";
  m.progress = "0.5";
  w.HandleAppNotify(m);
  // The app's own fraction covers what the engine left: 0.18 + 0.5 * (1 - 0.18) = 0.59, shown as
  // 59.00%.
  EXPECT_EQ(Text("installing_precent_label"), "59.00% 正在下载Hero，请稍候...");
  EXPECT_EQ(w.window().Find<dui::Progress>("installing_progress")->value(), 59);
  // With this flag set the text names the virtualization component in place of the app's display
  // name.
  m.installing_engine = true;
  m.state = "app_installing";
  w.HandleAppNotify(m);
  EXPECT_EQ(Text("installing_precent_label"), "正在安装虚拟化组件，请稍候...");
  // Unknown states change nothing.
  m.state = "app_whatever";
  w.HandleAppNotify(m);
  EXPECT_EQ(Text("installing_precent_label"), "正在安装虚拟化组件，请稍候...");
  // A downloaded notification changes no text either, even though it carries a percentage of 99.0.
  w.HandleInstallNotify({kStateDownloaded, 1, 99.0, {}});
  EXPECT_EQ(Text("installing_precent_label"), "正在安装虚拟化组件，请稍候...");
}

// The downloaded pictures are used as a set. If b.png fails on both paths, position 0 goes back to
// its packaged image too, although a.png arrived. Positions 2 and 3 have no URL in these cases and
// show packaged images throughout.
TEST_F(InstallWindowTest, CarouselUsesDownloadsOnlyWhenAllArrived) {
  struct Case {
    std::set<std::string> fail_first, fail_both;
    std::vector<bool> downloaded;  // per position 0..3
  };
  const Case cases[] = {
      {{}, {}, {true, true, false, false}},
      {{"https://c.test/b.png"}, {}, {true, true, false, false}},  // the second path saved it
      {{}, {"https://c.test/b.png"}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    Reset();
    // The sets are filled before the window is opened because its fetches run on other threads and
    // may read them straight away.
    failing_urls_ = c.fail_first;
    failing_urls_both_ = c.fail_both;
    InstallWindow& w =
        Open({"--from-source",
              R"({"carousel_image_url": ["https://c.test/a.png", "https://c.test/b.png"]})"});
    // Without this wait the images would be read while the fetches are still running, and the
    // outcome would depend on timing.
    w.WaitForCarouselForTesting();
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE(n);
      const std::string image = w.CarouselImage(n);
      if (c.downloaded[n]) {
        EXPECT_NE(image.find(fmt::format("\\2000_Nimbrel\\carousel_{}.png", n)), std::string::npos)
            << image;
      } else {
        EXPECT_EQ(image, fmt::format("img/carousel_{}.png", n));
      }
    }
  }
}

TEST_F(InstallWindowTest, CarouselRotatesOnItsTimer) {
  dui::FakeClock clock;
  // The fake clock has to be in place before the window is opened, so that the window's timers are
  // measured on it and not on real time.
  dui::ScopedClockForTesting use_clock(&clock);
  InstallWindow& w = Open();
  w.SwitchCard(kCardInstallStart, kCardInstalling);
  EXPECT_EQ(w.carousel_index(), 0);
  EXPECT_EQ(Find("display_card")->bk_image().file, "img/carousel_0.png");
  clock.Advance(std::chrono::milliseconds(5000));
  // Advancing the clock makes the timer due; the pump is what lets the window act on it.
  w.window().PumpForTesting();
  EXPECT_EQ(w.carousel_index(), 1);
  EXPECT_EQ(Find("carousel_1_btn")->bk_image().file, "img/carousel_enable_btn.png");
  EXPECT_EQ(Find("carousel_0_btn")->bk_image().file, "img/carousel_disable_btn.png");
  // A click jumps straight to position 3, so the next tick has to wrap to 0 instead of moving on
  // to 4.
  Click("carousel_3_btn");
  clock.Advance(std::chrono::milliseconds(5000));
  w.window().PumpForTesting();
  EXPECT_EQ(w.carousel_index(), 0);  // wraps round
}

// The close button is hidden while installing, and comes back after 20 s per component (no
// task: 20 s) even while the install goes on.
TEST_F(InstallWindowTest, CloseIsRefusedWhileInstallingUntilTheCloseTimer) {
  dui::FakeClock clock;
  dui::ScopedClockForTesting use_clock(&clock);
  // No install is attached to this window, so there are no components to count and the close timer
  // falls back to a single period of 20 s.
  Configure({});
  window_ = std::make_shared<InstallWindow>(Deps());
  ASSERT_TRUE(window_->InitForTesting());
  window_->SwitchCard(kCardInstallStart, kCardInstalling);
  window_->HandleInstallNotify({kStateInstallStart, {}, {}, {}});
  EXPECT_FALSE(Find("close_btn")->IsVisible());
  // Hiding the button does not stop a close request sent to the window itself. While the
  // protection is on, the request is dropped without even opening the quit question.
  window_->window().Close(0);  // Alt+F4
  window_->window().PumpForTesting();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(window_->window().IsClosed());
  // Stops 1 ms short of 20 s, so this step and the next pin the limit exactly: still hidden at
  // 19999 ms, visible at 20000 ms.
  clock.Advance(std::chrono::milliseconds(19999));
  window_->window().PumpForTesting();
  EXPECT_FALSE(Find("close_btn")->IsVisible());
  clock.Advance(std::chrono::milliseconds(1));
  window_->window().PumpForTesting();
  EXPECT_TRUE(Find("close_btn")->IsVisible());
  // The same request that was dropped before now opens the quit question. The default answer is 2,
  // so the window stays; after box_answer_ becomes 1, the click on the button closes it.
  window_->window().Close(0);
  window_->window().PumpForTesting();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].card, kCardQuitInstall);
  EXPECT_EQ(boxes_[0].source_card, kCardInstalling);
  EXPECT_EQ(boxes_[0].text, "确定要退出安装Pelivo程序吗？");
  EXPECT_EQ(boxes_[0].confirm, "退出");
  EXPECT_EQ(boxes_[0].cancel, "取消");
  EXPECT_FALSE(window_->window().IsClosed());  // answered cancel
  box_answer_ = 1;
  Click("close_btn");
  window_->window().PumpForTesting();
  EXPECT_TRUE(window_->window().IsClosed());
}

// With three components the close button comes back after 60 s, while the first setup still runs.
TEST_F(InstallWindowTest, CloseTimerCountsTwentySecondsPerComponent) {
  dui::FakeClock clock;
  dui::ScopedClockForTesting use_clock(&clock);
  Configure({"--engine-type=1", "--auto-authorize=1"});
  list_->server = List({Comp("store", 1, "a"), Comp("box", 2, "b"), Comp("image", 3, "c")});
  // Holds the first setup open until the test releases it. The future is shared because the lambda
  // goes into a std::function, which needs a copyable capture. If an assertion ends the test
  // early, destroying the promise also wakes the setup, since wait returns on a broken promise
  // without throwing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  setup_->on_run = [released](const std::wstring&) {
    released.wait();
    return 0u;
  };
  window_ = std::make_shared<InstallWindow>(Deps());
  window_->SetInstall(MakeInstall(window_));
  ASSERT_TRUE(window_->InitForTesting());
  Click("install_btn");
  // The pipeline works on its own thread and its start notice has to be pumped in, so this loop
  // waits in real time, for at least four seconds before it gives up. The fake clock does not move
  // meanwhile.
  for (int i = 0; i < 2000 && !window_->installing(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    window_->window().PumpForTesting();
  }
  ASSERT_TRUE(window_->installing());
  EXPECT_FALSE(Find("close_btn")->IsVisible());
  // Three components at 20 s each give 60000 ms, so 59999 ms must still be too early.
  clock.Advance(std::chrono::milliseconds(59999));
  window_->window().PumpForTesting();
  EXPECT_FALSE(Find("close_btn")->IsVisible());
  clock.Advance(std::chrono::milliseconds(1));
  window_->window().PumpForTesting();
  EXPECT_TRUE(Find("close_btn")->IsVisible());
  // The flag falls together with the close protection, although the first setup is still blocked.
  // It therefore does not tell whether a setup is running.
  EXPECT_FALSE(window_->installing());
  release.set_value();
}

TEST_F(InstallWindowTest, MinimizeButtonIconifiesAndReports) {
  InstallWindow& w = Open();
  // The request counter exists on the offscreen host, so the cast also confirms that the window
  // really uses that host.
  auto* host = dynamic_cast<dui::OffscreenHost*>(w.window().host());
  ASSERT_TRUE(host);
  EXPECT_EQ(host->minimize_requests(), 0);
  Click("mini_btn");
  // The request reaches the host (on a desktop the window manager iconifies: see the e2e).
  EXPECT_EQ(host->minimize_requests(), 1);
  EXPECT_TRUE(w.window().IsMinimizedForTesting());
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "mini_btn");
  EXPECT_EQ(EventParam("dt_clck", "card_id"), kCardInstallStart);
}

TEST_F(InstallWindowTest, LegalLinksOpenThePagesAndReportTermsLabel) {
  Open();
  Click("agreement_label");
  Click("policy_label");
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(platform::WideToUtf8(opened_[0]), base::GetDeployment().user_agreement_url);
  EXPECT_EQ(platform::WideToUtf8(opened_[1]), base::GetDeployment().privacy_policy_url);
  // The reported id is "terms_label", not the name of the control that was clicked.
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "terms_label");
}

#ifndef _WIN32
// The drives are described through the Linux personality's drives.json; a Windows machine's
// drives are its own.
TEST_F(InstallWindowTest, BrowseChecksTheDriveOfTheChosenFolder) {
  struct Case {
    const char* chosen;
    const char* box;  // nullptr: none
    // Whether the path edit takes the folder. A box alone does not decide this: D: brings up
    // advice and is still taken, while E:, F: and G: are refused.
    bool taken;
  };
  const Case cases[] = {
      {"D:\\Games", "install_ssd_tip_card", true},  // a hard disk while C: is the SSD
      {"E:\\Games", "removeable_tip_card", false},  // USB disk
      {"F:\\", "removeable_tip_card", false},       // FAT32
      {"C:\\Games", nullptr, true},                 // the preferred drive itself
      {"G:\\Games", kCardInstallPathTip, false},    // read-only: refused when picked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    Reset();
    const fs::path root = platform::PrefixDir();
    for (const char* d : {"d", "e", "f", "g"})
      fs::create_directories(root / d);
    // Each "path" names one of the directories created above, which then acts as that drive. The
    // file is in place before the window opens.
    std::ofstream(root / "drives.json") << R"({
      "C": {"bus": "nvme", "disk_number": 0, "trim": true, "seek_penalty": false},
      "D": {"path": "d", "bus": "sata", "disk_number": 1, "seek_penalty": true, "rotation_rate": 7200},
      "E": {"path": "e", "bus": "usb", "file_system": "NTFS", "disk_number": 2},
      "F": {"path": "f", "bus": "sata", "file_system": "FAT32", "disk_number": 3},
      "G": {"path": "g", "bus": "sata", "disk_number": 4, "read_only": true}})";
    Open();
    // Set after the window is open, so the browse step has to read the drive preferences when it
    // runs. C: is the single candidate, which makes D: a worse choice and not an equal one.
    MutableConfig().preferred_drive = L'C';
    MutableConfig().candidate_drives = std::vector<wchar_t>{L'C'};
    const std::string before = Text("install_path_edit");
    Click("expand_label");
    chosen_folder_ = c.chosen;
    boxes_.clear();
    Click("browse_btn");
    const std::string expected =
        std::string(c.chosen) + (std::string(c.chosen).back() == '\\' ? "" : "\\") + "Nimbrel";
    EXPECT_EQ(Text("install_path_edit"), c.taken ? expected : before);
    if (c.box) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].card, c.box);
      EXPECT_EQ(boxes_[0].title, "安装建议");
      EXPECT_EQ(boxes_[0].cancel, "");
      // The text must name the drive that was picked, for example "D盘" for D:\Games.
      EXPECT_NE(boxes_[0].text.find(std::string(1, c.chosen[0]) + "盘"), std::string::npos);
    } else {
      EXPECT_TRUE(boxes_.empty());
    }
    // The test creates just the drive roots, so a picked subfolder such as E:\Games must have been
    // created by the browse step, even where the drive is refused.
    EXPECT_TRUE(fs::is_directory(*platform::ToHostPath(platform::Utf8ToWide(c.chosen))));
  }
  // Cancel in the picker changes nothing.
  chosen_folder_.reset();
  boxes_.clear();
  const std::string before = Text("install_path_edit");
  Click("browse_btn");
  EXPECT_EQ(Text("install_path_edit"), before);
  EXPECT_TRUE(boxes_.empty());
}
#endif  // !_WIN32

// The whole path a person takes: accept, install, watch, and the window closes at the end.
TEST_F(InstallWindowTest, InstallRunsToCompletionAndClosesTheWindow) {
  Configure({"--pullup-type=1"});
  MutableConfig().install_path = std::wstring(L"C:\\Apps\\Nimbrel");
  list_->server = List({Comp("store", 1, "store bytes"), Comp("box", 2, "box bytes")});
  window_ = std::make_shared<InstallWindow>(Deps());
  window_->SetInstall(MakeInstall(window_));
  std::string card_after_click;
  // Exec blocks until the window closes, so the clicks are queued beforehand and run inside its
  // loop. Capturing locals by reference works because they outlive Exec.
  window_->window().PostTask([&] {
    Click("authorize_option");
    Click("install_btn");
    card_after_click = window_->current_card();
  });
  EXPECT_EQ(window_->Exec(), kExitSuccess);
  // Read straight after the click inside the same task, so the card has to change within the click
  // and not on a later notification.
  EXPECT_EQ(card_after_click, kCardInstalling);
  EXPECT_EQ(window_->current_card(), kCardInstallComplete);
  // The folder the window proposed and the person kept is the one installed into.
  EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine,
                              base::ProductLocations::Instance().root_key(), L"InstallPath", L""),
            L"C:\\Apps\\Nimbrel");
  EXPECT_EQ(launches_, 1);
  EXPECT_TRUE(base::TestMark(L"pcplv.sdk.desktop_link.mark"));
  // Nothing here clicks this button: the window completes by itself and reports the action under
  // the button's id.
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "complete_btn");
  EXPECT_EQ(EventParam("dt_clck", "legacy"), "1");
  EXPECT_TRUE(HasEvent("dt_imp_end"));
}

TEST_F(InstallWindowTest, AutoInstallStartsAtOnce) {
  // No click is posted and no authorization is given, so reaching success shows that this mode
  // starts the install from Exec itself.
  Configure({"--mode=1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  window_ = std::make_shared<InstallWindow>(Deps());
  window_->SetInstall(MakeInstall(window_));
  EXPECT_EQ(window_->Exec(), kExitSuccess);
  EXPECT_EQ(setup_->runs.load(), 1);
}

TEST_F(InstallWindowTest, FailureKeepsTheRedTextAndQuittingAsks) {
  struct Case {
    const char* name;
    // Prepares one kind of failure on the fakes before the window exists. A bad exit code and a
    // damaged archive share the general text; a failed transfer gets the network text.
    std::function<void(InstallWindowTest&)> arrange;
    const char* text;
  };
  const Case cases[] = {
      {"setup fails", [](InstallWindowTest& t) { t.setup_->exit_code = 1603; }, "安装失败，请重试"},
      {"archive damaged",
       [](InstallWindowTest& t) {
         std::lock_guard<std::mutex> lock(t.downloads_->mutex);
         t.downloads_->contents["https://dl.test/store.7z"] = "other bytes";
       },
       "安装失败，请重试"},
      {"download fails",
       [](InstallWindowTest& t) {
         t.downloads_->script = [](testing::FakeTransfer&) { return teemo::Result::kHttpError; };
       },
       "网络下载失败，请检查网络后重新安装"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Configure({"--auto-authorize=1"});
    list_->server = List({Comp("store", 1, "store bytes")});
    c.arrange(*this);
    fallback_status_ = 404;
    window_ = std::make_shared<InstallWindow>(Deps());
    window_->SetInstall(MakeInstall(window_));
    box_answer_ = 1;
    std::string text;
    uint32_t color = 0;
    window_->window().PostTask([&] { Click("install_btn"); });
    // Once the failure is shown, the user closes the window (Alt+F4) and confirms.
    std::function<void()> wait_for_failure = [&] {
      auto* label = Find("installing_precent_label");
      if (label->text_color() == 0xFFFF0055) {
        text = label->GetText();
        color = label->text_color();
        window_->window().Close(0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      window_->window().PostTask(wait_for_failure);
    };
    window_->window().PostTask(wait_for_failure);
    const int code = window_->Exec();
    EXPECT_NE(code, kExitSuccess);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(color, 0xFFFF0055u);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().card, kCardQuitInstall);
    EXPECT_TRUE(HasEvent("dt_error"));
    // The counterpart of the completed install, which does leave this mark.
    EXPECT_FALSE(base::TestMark(L"pcplv.sdk.desktop_link.mark"));
  }
}

TEST_F(InstallWindowTest, QuittingBeforeInstallingIsACancel) {
  Configure({});
  window_ = std::make_shared<InstallWindow>(Deps());
  window_->SetInstall(MakeInstall(window_));
  // Confirms the quit question. As nothing was started before the window closed, the run counts as
  // the user's cancel.
  box_answer_ = 1;
  window_->window().PostTask([&] { Click("close_btn"); });
  EXPECT_EQ(window_->Exec(), kExitCancelled);
  EXPECT_EQ(setup_->runs.load(), 0);
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "close_btn");
}

TEST_F(InstallWindowTest, InstalledProductShowsNoWindowAndLaunchesTheStore) {
  Configure({"--pullup-type=1"});
  auto& loc = base::ProductLocations::Instance();
  base::WriteRegText(platform::Hive::kLocalMachine, loc.GetRegistryKey(1), L"Version", L"5.1.0.0");
  const std::wstring folder = loc.GetVersionedFolder(1);
  // The files need to exist at this point; their content is a single placeholder letter.
  for (const wchar_t* exe : {L"\\NimbrelStore.exe", L"\\Nimbrel.exe"})
    std::ofstream(*platform::ToHostPath(folder + exe)) << "x";
  // Installed means registered too: product version, uninstall entry, URL protocol.
  base::WriteRegText(platform::Hive::kLocalMachine, loc.root_key(), L"Version", L"5.1.0.0");
  base::WriteUninstallEntry(L"Nimbrel", base::UninstallerPath(), base::UninstallerPath(), L"Pelivo",
                            L"5.1.0.0", L"Zedmont");
  base::RegisterUrlProtocol(L"Nimbrel", L"Nimbrel class", base::LauncherPath());
  // The locations object is shared by the whole process, so it is reset and initialised again
  // after the registry writes above.
  loc.ResetForTesting();
  loc.Init(L"Nimbrel");
  window_ = std::make_shared<InstallWindow>(Deps());
  window_->SetInstall(MakeInstall(window_));
  // No task is posted beforehand, so Exec has to return without anyone acting on a window.
  EXPECT_EQ(window_->Exec(), kExitSuccess);
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(setup_->runs.load(), 0);
  EXPECT_EQ(window_->current_card(), kCardInstallComplete);
  EXPECT_EQ(EventParam("dt_imp", "card_id"), kCardInstallComplete);
}

// App flavour with install priority: the engine's end hands the app to the store, and the
// window stays until the store is gone.
TEST_F(InstallWindowTest, StoreWatcherEndsTheWindowWhenTheStoreIsGone) {
  Configure({"--app-id=com.hero.game", "--app-install-mode=1", "--auto-authorize=1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  window_ = std::make_shared<InstallWindow>(Deps());
  window_->SetInstall(MakeInstall(window_));
  window_->window().PostTask([&] { Click("install_btn"); });
  // The store may go away just after the app was handed over; clearing the flag earlier would end
  // the scenario before its point. The task posts itself again so that the UI thread can carry the
  // install on to that hand-over.
  std::function<void()> end_store = [&] {
    if (app_handoffs_ > 0) {
      store_running_ = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    window_->window().PostTask(end_store);
  };
  window_->window().PostTask(end_store);
  EXPECT_EQ(window_->Exec(), kExitSuccess);
  EXPECT_EQ(app_handoffs_, 1);
  // The run began with --app-install-mode=1 and must have dropped the priority by its end.
  EXPECT_EQ(window_->installer_state().install_priority, 0);
  EXPECT_EQ(window_->current_card(), kCardInstallComplete);
}

// The store reports every app it handles; only the handed-over app moves this window.
TEST_F(InstallWindowTest, AppReportsForAnotherAppChangeNothing) {
  InstallWindow& w = Open({"--app-id=com.hero.game", "--app-install-mode=1"});
  w.SwitchCard(kCardInstallStart, kCardInstalling);
  const std::string before = Text("installing_precent_label");
  // The list includes states that finish the job or report the store's exit, so a missing id check
  // would show up as a changed card or a closed window.
  for (const char* state : {"app_downloading", "app_install_complete", "nimbrel_store_exit"}) {
    AppStateMessage m;
    m.app_id = "com.other.app";
    m.state = state;
    m.progress = "0.5";
    w.HandleAppNotify(m);
  }
  EXPECT_EQ(Text("installing_precent_label"), before);
  EXPECT_EQ(w.current_card(), kCardInstalling);
  EXPECT_FALSE(w.window().IsClosed());
  AppStateMessage mine;
  mine.app_id = "com.hero.game";
  mine.state = "app_install_complete";
  // The same completion state with the window's own app id does move the card, which shows that
  // the earlier reports were ignored for their id and not for their state.
  w.HandleAppNotify(mine);
  EXPECT_EQ(w.current_card(), kCardInstallComplete);
}

TEST_F(InstallWindowTest, NotificationsFromOtherThreadsArePostedToTheUiThread) {
  InstallWindow& w = Open();
  w.SwitchCard(kCardInstallStart, kCardInstalling);
  std::thread([&] { w.OnInstallNotify({kStateDownloading, 1, 25.0, {}}); }).join();
  // The thread has been joined, so the notification is already queued, yet the label still shows
  // its first text. The change may come just from the pump on the UI thread.
  EXPECT_EQ(Text("installing_precent_label"), "0.00% 正在下载，请稍候...");
  w.window().PumpForTesting();
  EXPECT_EQ(Text("installing_precent_label"), "25.00% 正在下载Pelivo组件，请稍候...");
}

// A hang here is the fault itself: the test ends the process rather than wait for CTest's limit.
class Watchdog {
 public:
  // Waits on its own thread for up to 30 s for the destructor's signal. The text is kept as a bare
  // pointer, so it must outlive the object; the callers pass string literals.
  explicit Watchdog(const char* what) {
    thread_ = std::thread([this, what] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate form looks at done_ once more on timeout and ignores spurious wake-ups, so
      // false here means the time ran out with the guarded call still going on.
      if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s\n", what);
        // Ends the process without running destructors or exit handlers, which could themselves
        // wait on the thread that hangs.
        std::_Exit(1);
      }
    });
  }
  // The flag is set under the lock so the waiting thread cannot miss it between its check and its
  // sleep. The inner block frees the lock before the join; holding it would keep that thread from
  // waking up, and the join would never return.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A stop from the store or the SDK (IPC thread) while a setup runs: the window ends, it does not
// stay hidden holding the installer's mutex.
TEST_F(InstallWindowTest, StopDuringTheInstallStageEndsTheWindow) {
  Configure({"--auto-authorize=1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  setup_->on_run = [released](const std::wstring&) {
    released.wait();
    return 0u;
  };
  StopWaitsRunOut();
  window_ = std::make_shared<InstallWindow>(Deps());
  window_->SetInstall(MakeInstall(window_));
  std::thread stopper;
  window_->window().PostTask([&] { Click("install_btn"); });
  // The stop comes while the setup runs (not between the stage's start and the setup's).
  std::function<void()> stop_when_installing = [&] {
    // Both conditions are needed: the flag alone can already be set before the setup has been
    // entered, and the stop has to meet a setup that is blocked.
    if (window_->installing() && setup_->runs.load() > 0) {
      stopper = std::thread([&] {
        // Called from a second thread as the IPC thread would do it. The release follows Exit on
        // the same thread, so the setup cannot finish before the stop has returned.
        window_->Exit();
        release.set_value();  // the setup ends after the 3-s stop limit
      });
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    window_->window().PostTask(stop_when_installing);
  };
  window_->window().PostTask(stop_when_installing);
  // Starts with a value other than the expected one, so the final check cannot pass by its initial
  // value.
  ExitCode code = kExitSuccess;
  {
    Watchdog watchdog("the stopped window never closed");
    code = window_->Exec();
  }
  // The stopper uses locals of this test by reference, and destroying a thread that was not joined
  // would end the process.
  stopper.join();
  EXPECT_TRUE(window_->window().IsClosed());
  // The setup outlived the 3-s stop limit.
  EXPECT_EQ(code, kExitStopTimeout);
}

// The install completes while the quit question is open: the box goes with its window and its
// answer is not taken as a second quit.
TEST_F(InstallWindowTest, QuitBoxClosesWithItsWindow) {
  Configure({});
  UiDeps deps = Deps();
  int answer = -1;
  deps.message_box = [&](dui::Window* owner, const std::string& card, const std::string& source,
                         const RunOutcome& run, const std::string& title, const std::string& text,
                         const data::FeedbackGroup& group, const std::string& confirm,
                         const std::string& cancel) {
    boxes_.push_back({card, source, title, text, confirm, cancel});
    // Queued before the box opens, so it runs inside the box's own modal loop and finishes the
    // install while the question is still on the screen.
    owner->PostTask([&] { window_->HandleInstallNotify({kStateFinished, {}, {}, {}}); });
    // Uses the real message box in place of the recording one, because how its loop ends together
    // with the owner is what is being tested.
    answer = ShowTinyMessageBox(owner, card, source, run, title, text, group, confirm, cancel);
    return answer;
  };
  window_ = std::make_shared<InstallWindow>(deps);
  window_->SetInstall(MakeInstall(window_));
  ASSERT_TRUE(window_->InitForTesting());
  window_->SwitchCard(kCardInstallStart, kCardInstalling);
  window_->window().PostTask([&] { window_->window().Close(0); });  // Alt+F4
  {
    Watchdog watchdog("the quit box outlived its window");
    window_->window().ShowModal();
  }
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].card, kCardQuitInstall);
  EXPECT_NE(answer, kBoxConfirm);
  EXPECT_EQ(window_->current_card(), kCardInstallComplete);
  // The outcome stays success: an answer taken as a quit would have turned the finished run into a
  // cancel.
  EXPECT_EQ(window_->CurrentOutcome().code, kExitSuccess);
  // Held for the whole loop, because events can be recorded from other threads while the list is
  // being read.
  std::lock_guard<std::mutex> lock(events_mutex_);
  for (const auto& [event, params] : events_)
    EXPECT_FALSE(event == "dt_clck" && params.count("card_id") &&
                 params.at("card_id") == kCardQuitInstall)
        << "answer reported";
}

// The start card's exposure ends with the flag it started with.
TEST_F(InstallWindowTest, ClosingFromTheStartCardEndsItsExposureWithItsFlag) {
  Open();
  box_answer_ = 1;
  window_->window().PostTask([&] { Click("close_btn"); });
  window_->window().ShowModal();
  EXPECT_EQ(EventParam("dt_imp", "legacy"), "0");
  // The start and the end of the exposure have to agree on "0"; the flag is not constant over a
  // run, as a completed install reports its click with "1".
  EXPECT_EQ(EventParam("dt_imp_end", "legacy"), "0");
}

TEST_F(InstallWindowTest, FeedbackClickOpensTheTipBox) {
  InstallWindow& w = Open();
  w.SwitchCard(kCardInstallStart, kCardInstalling);
  Click("feedback_label");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].card, kCardFeedbackTip);
  // The source is the card on display at the time of the click, here the installing card and not
  // the start card.
  EXPECT_EQ(boxes_[0].source_card, kCardInstalling);
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "feedback_label");
}

}  // namespace
}  // namespace nimbrel

namespace nimbrel {
namespace {

// The store's progress is outside input.
TEST(ParseAppFractionTest, OnlyFiniteFractionsCount) {
  // Finite values are held to the range, so "2" gives 1 and "-1" gives 0. Infinity is not treated
  // as a large number: like "nan", letters and empty text it gives 0, so a broken report cannot
  // fill the bar.
  const std::pair<const char*, double> cases[] = {{"0.5", 0.5}, {"1", 1},   {"2", 1},   {"-1", 0},
                                                  {"nan", 0},   {"inf", 0}, {"abc", 0}, {"", 0}};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(ParseAppFraction(text), want) << text;
}

}  // namespace
}  // namespace nimbrel
