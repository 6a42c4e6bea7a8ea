// The app-install window offscreen, with the real skin and the pipeline's fakes.
#include "src/nimbrel_install/src/wrapper/sdk_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include <filesystem>
#include <fstream>

#include "src/common/base/desktop_integration.h"
#include "src/common/base/registry_values.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/nimbrel_install/src/impl/testing/install_fixture.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// The id passed as --app-id and stamped on every report by App(), so such reports count as being
// about the window's own app. The expected icon file name is made from it too.
constexpr char kApp[] = "com.hero.game";

// Builds a window whose outside calls all go to fakes that write into the members below. Make only
// constructs the window, for tests that then run its loop with Exec; Open also initialises it, for
// tests that call the handlers directly and read the controls afterwards. detail_, icon_status_,
// box_answer_ and store_running_ are the inputs a test sets; the other fields record what the
// window did.
class SdkWindowTest : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // Emplaced here and not built with the member, so the override starts only after the base
    // set-up has run. It lasts until the fixture is destroyed.
    no_display_.emplace("DISPLAY", nullptr);
  }
  void TearDown() override {
    // The fixture's reference goes first, then the tasks are waited for. The fetch and download
    // fakes capture this fixture, so a task still running after the test would write to freed
    // members.
    window_.reset();
    // The window's fetches end with the test: none is left unjoined at exit.
    EXPECT_TRUE(WindowTasks().Drain(std::chrono::seconds(10)));
    InstallFixture::TearDown();
  }

  // The lambdas capture this and the counters are read by the tests afterwards, so the fixture has
  // to outlive the window and its tasks.
  UiDeps Deps() {
    UiDeps d;
    d.host = dui::HostKind::kOffscreen;
    d.fetch_feedback_group = [] { return data::FeedbackGroup{"123456789", "https://kt.test/g"}; };
    // Shows nothing: it notes which card was asked for and answers at once with box_answer_, so no
    // modal loop blocks the test.
    d.message_box = [this](dui::Window*, const std::string& card, const std::string&,
                           const RunOutcome&, const std::string&, const std::string&,
                           const data::FeedbackGroup&, const std::string&, const std::string&) {
      boxes_.push_back(card);
      return box_answer_;
    };
    d.shell_open = [](const std::wstring&) {};
    // The URL is noted whatever the outcome, but a file is written only for a status below 400. A
    // 404 therefore leaves a response and no icon on disk.
    d.download = [this](const std::string& url, const std::wstring& path) {
      downloads_seen_.push_back(url);
      net::HttpResponse r;
      r.http_code = icon_status_;
      if (icon_status_ < 400)
        std::ofstream(*platform::ToHostPath(path), std::ios::binary) << "png";
      return r;
    };
    d.launch_market = [this](const InstallerState&) { ++launches_; };
    d.store_running = [this] { return store_running_.load(); };
    // A short poll, so a test that stops the store sees the window react within milliseconds.
    d.store_poll_interval = std::chrono::milliseconds(5);
    return d;
  }

  // Stands in for the server. Every call counts, also one that yields no record, so fetches_ tells
  // whether a lookup was made at all. The record comes back with the package name that was asked
  // for.
  std::optional<data::AppDetail> FakeDetail(const std::string& pkg) {
    ++fetches_;
    if (!detail_)
      return std::nullopt;
    data::AppDetail d = *detail_;
    d.pkg_name = pkg;
    return d;
  }

  // Builds a window from the given arguments without initialising it. Set detail_ and icon_status_
  // before calling: the fetch has finished by the time this returns, so later changes come too
  // late for this window.
  std::shared_ptr<SdkWindow> Make(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--install-ui=1"};
    all.insert(all.end(), args.begin(), args.end());
    // The configuration has to stand before the window is constructed, since the app id, the
    // configured name and the progress scale come from these arguments.
    Configure(all);
    auto w = std::make_shared<SdkWindow>(
        Deps(), [this](const std::string& pkg) { return FakeDetail(pkg); });
    // The install is made from the finished window, so it can only be set after construction.
    w->SetInstall(MakeInstall(w));
    window_ = w;
    // The details come before the test's first step, as from a quick server.
    w->WaitForAppDetailForTesting();
    return w;
  }
  // The returned reference is kept alive by window_, so it holds until the next Make, Open or
  // reset.
  SdkWindow& Open(const std::vector<std::string>& args = {}) {
    Make(args);
    EXPECT_TRUE(window_->InitForTesting());
    return *window_;
  }

  void MarkInstalled() {
    auto& loc = base::ProductLocations::Instance();
    base::WriteRegText(platform::Hive::kLocalMachine, loc.GetRegistryKey(1), L"Version",
                       L"5.1.0.0");
    const std::wstring folder = loc.GetVersionedFolder(1);
    for (const wchar_t* exe : {L"\\NimbrelStore.exe", L"\\Nimbrel.exe"})
      std::ofstream(*platform::ToHostPath(folder + exe)) << "x";
    base::WriteRegText(platform::Hive::kLocalMachine, loc.root_key(), L"Version", L"5.1.0.0");
    base::WriteUninstallEntry(L"Nimbrel", base::UninstallerPath(), base::UninstallerPath(),
                              L"Pelivo", L"5.1.0.0", L"Zedmont");
    base::RegisterUrlProtocol(L"Nimbrel", L"Nimbrel class", base::LauncherPath());
    // The locations are a shared instance that was set up before these writes. Starting it again
    // keeps anything it worked out earlier from being used on.
    loc.ResetForTesting();
    loc.Init(L"Nimbrel");
  }

  // A report about kApp. An empty progress stands for states that carry none, such as
  // app_installing.
  AppStateMessage App(const std::string& state, const std::string& progress = "") {
    AppStateMessage m;
    m.app_id = kApp;
    m.state = state;
    m.progress = progress;
    return m;
  }
  // Runs `step` on the window's loop again and again until it returns true.
  // Each round posts a fresh task: a task that held itself would never be freed.
  void PostUntil(std::function<bool()> step) {
    window_->window().PostTask([this, step] {
      if (step())
        return;
      // Sleeps on the loop's own thread between rounds, so waiting for a condition does not spin
      // at full speed.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      PostUntil(step);
    });
  }

  dui::Control* Find(const char* name) { return window_->window().FindControl(name); }
  // A failed assertion leaves only this helper, not the calling test, which goes on with its own
  // checks.
  void Click(const char* name) {
    ASSERT_TRUE(window_->window().ClickForTesting(Find(name))) << name;
  }
  std::string Text(const char* name) { return Find(name)->GetText(); }
  int Bar() { return window_->window().Find<dui::Progress>("installing_progress")->value(); }
  // Counts the reports of one event for one card. The lock is needed because reports can be added
  // from other threads; an event without a card_id is passed over.
  int CountEvents(const std::string& event, const std::string& card) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    int n = 0;
    for (const auto& e : events_) {
      auto it = e.second.find("card_id");
      // The whole condition is evaluated before the addition, so a match adds 1 and anything else
      // 0.
      n += e.first == event && it != e.second.end() && it->second == card;
    }
    return n;
  }

  std::optional<testing_support::ScopedEnvVar> no_display_;
  std::shared_ptr<SdkWindow> window_;
  // Empty means the server knows no such app. The two icon addresses differ so that a test can see
  // which one was downloaded: the start test expects dl.png.
  std::optional<data::AppDetail> detail_ =
      data::AppDetail{"", "Hero Quest", "https://i.test/icon.png", "https://i.test/dl.png", 0, ""};
  int fetches_ = 0;
  int icon_status_ = 200;
  std::vector<std::string> downloads_seen_;
  std::vector<std::string> boxes_;
  // 2 keeps the window open and 1 lets it quit, as CloseAsksBeforeQuitting plays through.
  int box_answer_ = 2;
  int launches_ = 0;
  // Atomic, so a test can change it while the window polls, whichever thread the poll runs on.
  std::atomic<bool> store_running_{true};
};

TEST_F(SdkWindowTest, StartTextsFollowTheAppDetailAndItsType) {
  // The verb depends on the game type (0 and 1 install, 2 and 3 run) and the name on whether a
  // record came. icon tells whether a file of the app's own is expected, fetches how many lookups
  // the case may cost.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<int64_t> game_type;  // nothing: the fetch yields no record
    int icon_status;
    const char* verb;
    const char* display;
    bool icon;
    int fetches;
  };
  const std::string app = std::string("--app-id=") + kApp;
  const std::string named = R"(--from-source={"display_name":"Configured"})";
  const Case cases[] = {
      {"install game", {app}, 0, 200, "安装", "Hero Quest", true, 1},
      {"type 1 installs", {app}, 1, 200, "安装", "Hero Quest", true, 1},
      {"type 2 runs", {app}, 2, 200, "运行", "Hero Quest", true, 1},
      {"type 3 runs", {app}, 3, 200, "运行", "Hero Quest", true, 1},
      {"icon 404 keeps the layout icon", {app}, 0, 404, "安装", "Hero Quest", false, 1},
      {"no record keeps the configured name",
       {app, named},
       std::nullopt,
       200,
       "安装",
       "Configured",
       false,
       1},
      {"engine package is not looked up",
       {"--app-id=com.pcplvsdk.install.box", named},
       0,
       200,
       "安装",
       "Configured",
       false,
       0},
      {"no app id", {}, 0, 200, "安装", "", false, 0},
      {"unsafe app id gets no icon file",
       {"--app-id=..\\..\\evil"},
       2,
       200,
       "运行",
       "Hero Quest",
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // These belong to the fixture and not to a window, so each case clears them to count only its
    // own calls.
    fetches_ = 0;
    downloads_seen_.clear();
    icon_status_ = c.icon_status;
    // Done before Open, because the lookup takes place inside it.
    if (c.game_type) {
      detail_->game_type = *c.game_type;
    } else {
      detail_.reset();
    }
    SdkWindow& w = Open(c.args);
    // Put back for the next case: the one without a record emptied the optional, and the next one
    // writes game_type through it.
    detail_ = data::AppDetail{
        "", "Hero Quest", "https://i.test/icon.png", "https://i.test/dl.png", 0, ""};
    EXPECT_EQ(fetches_, c.fetches);
    EXPECT_EQ(w.window().size().cx, 606);
    EXPECT_EQ(w.window().size().cy, 412);
    // With type 2 and the fetched record this reads 是否运行【Hero Quest】; without an app id the
    // brackets stay empty.
    EXPECT_EQ(Text("title_label"), fmt::format("是否{}【{}】", c.verb, c.display));
    EXPECT_EQ(Text("content_label"),
              fmt::format("电脑上运行【{}】需由Pelivo提供移动应用引擎服务", c.display));
    EXPECT_EQ(Text("app_name_label"), c.display);
    EXPECT_EQ(Text("install_btn"), c.verb);
    // Disabled at the start, because the agreement has not been ticked yet.
    EXPECT_FALSE(Find("install_btn")->IsEnabled());
    if (c.icon) {
      ASSERT_EQ(downloads_seen_, std::vector<std::string>{"https://i.test/dl.png"});
      // Only the end of the path is compared, since the folder in front of it depends on the
      // test's environment.
      EXPECT_TRUE(w.icon_path().ends_with("\\install-resources\\com.hero.game.png"))
          << w.icon_path();
      EXPECT_EQ(Find("app_label")->bk_image().file, w.icon_path());
    } else {
      EXPECT_EQ(w.icon_path(), "");
      EXPECT_EQ(Find("app_label")->bk_image().file, "img/sdk_plv.png");
    }
    // This id is still looked up and sets the name and verb, but as a file name it would climb out
    // of the icon folder. So the download must not even start.
    if (std::string(c.name).starts_with("unsafe")) {
      EXPECT_TRUE(downloads_seen_.empty());
    }
  }
}

// A server slow to name the app: the window is there at once with the configured name and the
// layout's icon, and takes the app's name, verb and icon when they come.
TEST_F(SdkWindowTest, WindowShowsBeforeTheAppDetailArrives) {
  // Holds the fetch back until the test lets go. Make cannot be used here: it waits for the
  // details, and the release only comes further down, so the two would wait for each other.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  detail_->game_type = 2;
  std::vector<std::string> args = {"--install-ui=1", std::string("--app-id=") + kApp,
                                   R"(--from-source={"display_name":"Configured"})"};
  Configure(args);
  // The fetch blocks on another thread while the test initialises the window, so InitForTesting
  // must not wait for it.
  window_ = std::make_shared<SdkWindow>(Deps(), [&](const std::string& pkg) {
    released.wait();
    return FakeDetail(pkg);
  });
  window_->SetInstall(MakeInstall(window_));
  ASSERT_TRUE(window_->InitForTesting());
  // The record says type 2, but until it arrives the verb is the install one.
  EXPECT_EQ(Text("title_label"), "是否安装【Configured】");
  EXPECT_EQ(Find("app_label")->bk_image().file, "img/sdk_plv.png");
  release.set_value();
  // The labels are read right after this without pumping the loop, so the wait has to cover
  // applying the record to the controls as well as fetching it.
  window_->WaitForAppDetailForTesting();
  EXPECT_EQ(Text("title_label"), "是否运行【Hero Quest】");
  EXPECT_EQ(Text("app_name_label"), "Hero Quest");
  EXPECT_EQ(Text("install_btn"), "运行");
  EXPECT_TRUE(window_->icon_path().ends_with("com.hero.game.png"));
  EXPECT_EQ(Find("app_label")->bk_image().file, window_->icon_path());
}

TEST_F(SdkWindowTest, AgreementEnablesTheButtonWithTheSdkLook) {
  SdkWindow& w = Open({std::string("--app-id=") + kApp});
  auto* install = w.window().Find<dui::Button>("install_btn");
  // The first click ticks the agreement, the second takes it back. The button's state and its text
  // colour, white or grey, have to change together both times.
  Click("authorize_option");
  EXPECT_TRUE(install->IsEnabled());
  EXPECT_EQ(install->text_color(), 0xFFFFFFFFu);
  EXPECT_EQ(EventParam("dt_clck", "page_id"), kPageSdkInstall);
  EXPECT_EQ(EventParam("dt_clck", "setup"), "enable");
  Click("authorize_option");
  EXPECT_FALSE(install->IsEnabled());
  EXPECT_EQ(install->text_color(), 0xFFA9A9A9u);
  // Switching the look must leave the verb alone.
  EXPECT_EQ(install->GetText(), "安装");
}

// F is 0.6 with install priority 1 (the engine takes 60 % of the bar, the app the rest), 1.0
// without; with the engine already installed the app takes the whole bar.
TEST_F(SdkWindowTest, ProgressFollowsTheScale) {
  struct Step {
    // A step sends whichever of the two reports it holds, then compares the label and the bar.
    std::optional<InstallNotification> install;
    std::optional<AppStateMessage> app;
    const char* text;
    int bar;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool installed;
    double scale;
    std::vector<Step> steps;
  };
  auto app = [this](const std::string& state, const std::string& progress = "") {
    return std::optional<AppStateMessage>(App(state, progress));
  };
  // A report from the store that concerns an engine part and not the app. Its type picks the name
  // in the text: 2 gives Mivox小程序组件, 1 gives 虚拟化组件.
  auto engine = [this](const std::string& state, int32_t type) {
    AppStateMessage m = App(state, "0.25");
    m.installing_engine = true;
    m.app_type = type;
    return std::optional<AppStateMessage>(m);
  };
  const std::string id = std::string("--app-id=") + kApp;
  // With a scale of 0.6 the finished engine stands at 60, an app at 0.5 at 60 + 40 × 0.5 = 80, an
  // engine part at 0.25 at 70, and "nan" counts as 0 and falls back to 60. The label keeps two
  // decimals while the bar takes whole numbers: 42.50% shows as 42. Installing at 10.0 after a
  // download leaves the bar at 42, but with no download before it 50.0 × 0.6 moves it to 30.
  const Case cases[] = {
      {"priority 1",
       {id, "--app-install-mode=1"},
       false,
       0.6,
       {{InstallNotification{kStateDownloading, 2, 100.0, {}},
         {},
         "60.00% 正在下载虚拟化组件，请稍候...",
         60},
        {{}, app("app_downloading", "0.5"), "80.00% 正在下载Hero Quest，请稍候...", 80},
        {{}, engine("app_downloading", 2), "70.00% 正在下载Mivox小程序组件，请稍候...", 70},
        {{}, engine("app_downloading", 1), "70.00% 正在下载虚拟化组件，请稍候...", 70},
        {{}, app("app_downloading", "nan"), "60.00% 正在下载Hero Quest，请稍候...", 60},
        {{}, app("app_installing"), "正在安装Hero Quest，请稍候...", 100}}},
      {"no priority",
       {id},
       false,
       1.0,
       {{InstallNotification{kStateDownloading, 1, 42.5, {}},
         {},
         "42.50% 正在下载Pelivo组件，请稍候...",
         42},
        {InstallNotification{kStateInstallingComponent, 3, 10.0, {}},
         {},
         "正在安装Android子系统，请稍候...",
         42}}},
      {"install without download",
       {id, "--app-install-mode=1"},
       false,
       0.6,
       {{InstallNotification{kStateInstallingComponent, 2, 50.0, {}},
         {},
         "正在安装虚拟化组件，请稍候...",
         30}}},
      {"engine installed",
       {id},
       true,
       0.0,
       {{{}, app("app_downloading", "0.25"), "25.00% 正在下载Hero Quest，请稍候...", 25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Before Open, as the scale checked just below already depends on it.
    if (c.installed)
      MarkInstalled();
    SdkWindow& w = Open(c.args);
    EXPECT_DOUBLE_EQ(w.progress_scale(), c.scale);
    // The steps share one window and build on each other: the unmoved 42 only means something
    // after the step that set it.
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.text);
      if (s.install)
        w.HandleInstallNotify(*s.install);
      if (s.app)
        w.HandleAppNotify(*s.app);
      EXPECT_EQ(Text("installing_precent_label"), s.text);
      EXPECT_EQ(Bar(), s.bar);
    }
  }
}

TEST_F(SdkWindowTest, AppStatesForAnotherPackageOrUnknownChangeNothing) {
  SdkWindow& w = Open({std::string("--app-id=") + kApp, "--app-install-mode=1"});
  // Sets a known text and bar first, so that any change by the reports below would show.
  w.HandleAppNotify(App("app_downloading", "0.5"));
  // A failure and a completion for another package are the reports that would do most harm here:
  // one would show the red text, the other close the window.
  AppStateMessage other = App("app_download_error");
  other.app_id = "com.other.app";
  w.HandleAppNotify(other);
  other.state = "app_install_complete";
  w.HandleAppNotify(other);
  w.HandleAppNotify(App("app_whatever", "0.9"));
  // Lets anything the reports may have posted run before the checks, a close among them.
  w.window().PumpForTesting();
  EXPECT_EQ(Text("installing_precent_label"), "80.00% 正在下载Hero Quest，请稍候...");
  EXPECT_EQ(Bar(), 80);
  EXPECT_FALSE(w.window().IsClosed());
}

TEST_F(SdkWindowTest, DownloadCompleteTextAndTheMivoxEngineEnd) {
  struct Case {
    const char* name;
    int64_t game_type;
    // The name the report gives for its engine. Only MivoxApp ends the window; another name, or
    // none, leaves it waiting.
    std::optional<std::string> engine_name;
    const char* text;
    bool ends;
  };
  const Case cases[] = {
      {"type 1 starts the engine", 1, std::nullopt, "正在启动虚拟化组件，请稍候...", false},
      {"type 0 installs", 0, std::string("Other"), "正在安装Hero Quest，请稍候...", false},
      {"type 2 runs", 2, std::nullopt, "正在运行Hero Quest，请稍候...", false},
      {"Mivox ends without the store", 0, std::string("MivoxApp"), "正在安装Hero Quest，请稍候...",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    launches_ = 0;
    // Changed before Open, whose fetch copies the record.
    detail_->game_type = c.game_type;
    SdkWindow& w = Open({std::string("--app-id=") + kApp});
    AppStateMessage m = App("app_download_complete");
    m.engine_name = c.engine_name;
    w.HandleAppNotify(m);
    // The window's end may be posted to the loop, so the loop gets its turn before IsClosed is
    // read.
    w.window().PumpForTesting();
    EXPECT_EQ(Text("installing_precent_label"), c.text);
    EXPECT_EQ(w.window().IsClosed(), c.ends);
    // The mark is set exactly in the case that ends, and that end does not start the store either.
    EXPECT_EQ(base::TestMark(L"pcplv.sdk.mark"), c.ends);
    EXPECT_EQ(launches_, 0);
    if (c.ends) {
      EXPECT_EQ(Bar(), 100);
    }
  }
}

TEST_F(SdkWindowTest, FailuresShowTheRedText) {
  // Each case holds either an install state or an app state. Pausing, removing the download and
  // the store's exit count as failures just as the two errors do.
  struct Case {
    std::optional<InstallNotification> install;
    std::optional<std::string> app_state;
    // Only a failure of the install itself sends dt_error from here; one reported for the app
    // changes the display alone.
    bool reported;
  };
  const Case cases[] = {
      {InstallNotification{kStateFailed, {}, {}, {}}, {}, true},
      {InstallNotification{kStateCancelled, {}, {}, {}}, {}, true},
      {{}, std::string("app_download_error"), false},
      {{}, std::string("app_install_error"), false},
      {{}, std::string("app_download_pause"), false},
      {{}, std::string("app_download_removed"), false},
      {{}, std::string("nimbrel_store_exit"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_state.value_or("install failed"));
    Reset();
    SdkWindow& w = Open({std::string("--app-id=") + kApp, "--app-install-mode=1"});
    if (c.install)
      w.HandleInstallNotify(*c.install);
    if (c.app_state)
      w.HandleAppNotify(App(*c.app_state));
    EXPECT_EQ(Text("installing_precent_label"), "安装失败，请重新尝试下载");
    EXPECT_EQ(Find("installing_precent_label")->text_color(), 0xFFFF0055u);
    EXPECT_EQ(HasEvent("dt_error"), c.reported);
    // The window stays open so that the message can be read.
    EXPECT_FALSE(w.window().IsClosed());
  }
}

// Once the window is leaving, the stopped pipeline's last report is no failure to show.
TEST_F(SdkWindowTest, NothingChangesAfterExit) {
  SdkWindow& w = Open({std::string("--app-id=") + kApp, "--app-install-mode=1"});
  w.Exit();
  // Taken after Exit, so only what the two late reports do is compared.
  const std::string text = Text("installing_precent_label");
  w.HandleInstallNotify({kStateCancelled, {}, {}, {}});
  w.HandleAppNotify(App("app_download_error"));
  EXPECT_EQ(Text("installing_precent_label"), text);
  EXPECT_FALSE(HasEvent("dt_error"));
}

// Accept, install the engine, and the completion hands the app over and closes the window.
TEST_F(SdkWindowTest, InstallRunsToCompletionAndClosesTheWindow) {
  // Make and not Open: Exec runs the window here, and the clicks are posted to its loop.
  Make({std::string("--app-id=") + kApp, "--pullup-type=0"});
  // Two components, so there is real work for the pipeline between the click and the end.
  list_->server = List({Comp("store", 1, "store bytes"), Comp("box", 2, "box bytes")});
  std::string title;
  window_->window().PostTask([&] {
    Click("authorize_option");
    Click("install_btn");
    // Read in the same task as the click, so the installing title has to be there before the click
    // returns.
    title = Text("title_label");
  });
  EXPECT_EQ(window_->Exec(), kExitSuccess);
  // Compared after the loop has ended, though it was read inside; the string is declared outside
  // the task for that.
  EXPECT_EQ(title, "【Hero Quest】安装中");
  EXPECT_EQ(Text("content_label"), "移动应用引擎服务由Pelivo提供");
  EXPECT_EQ(window_->current_card(), kCardInstalling);
  EXPECT_FALSE(Find("install_start_card")->IsVisible());
  EXPECT_TRUE(Find("installing_card")->IsVisible());
  EXPECT_GE(setup_->runs.load(), 1);
  EXPECT_EQ(launches_, 1);  // whatever pullup_type says
  EXPECT_TRUE(base::TestMark(L"pcplv.sdk.mark"));
  EXPECT_TRUE(base::TestMark(L"pcplv.sdk.desktop_link.mark"));
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "install_btn");
  EXPECT_EQ(EventParam("dt_clck", "legacy"), "0");
  EXPECT_EQ(CountEvents("dt_imp_end", kCardInstallStart), 4);  // one per element
  EXPECT_EQ(CountEvents("dt_imp", kCardInstalling), 1);
  EXPECT_EQ(CountEvents("dt_imp_end", kCardInstalling), 1);
  EXPECT_EQ(EventParam("dt_imp_end", "element_id"), "none_element");
  EXPECT_EQ(EventParam("dt_imp_end", "page_id"), kPageSdkInstall);
}

// The store dies while the window follows its app: no report will come, so the window says the
// app failed instead of waiting for ever.
TEST_F(SdkWindowTest, StoreThatDiesWhileFollowingTheAppShowsTheFailure) {
  Make({std::string("--app-id=") + kApp, "--app-install-mode=1", "--mode=1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  std::string text;
  // Waits until the window has handed over to the store, then stops it. Stopping it earlier would
  // not test the following of the app.
  PostUntil([&] {
    if (launches_ == 0)
      return false;
    store_running_ = false;
    return true;
  });
  // The red text is the sign that the failure was noticed. This step copies the text and then
  // leaves the window itself, since a failure does not close it.
  PostUntil([&] {
    if (Find("installing_precent_label")->text_color() != kFailureTextColor)
      return false;
    text = Text("installing_precent_label");
    window_->Exit();
    return true;
  });
  window_->Exec();
  EXPECT_EQ(text, "安装失败，请重新尝试下载");
}

// Install priority 1: the engine's end keeps the window, the store's reports close it.
TEST_F(SdkWindowTest, PriorityKeepsTheWindowUntilTheAppIsInstalled) {
  Make({std::string("--app-id=") + kApp, "--app-install-mode=1", "--mode=1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  bool open_after_engine = false;
  PostUntil([&] {
    if (launches_ == 0)
      return false;
    // Noted after the launch and before any report from the store, which is the moment the window
    // has to survive.
    open_after_engine = !window_->window().IsClosed();
    // From the IPC thread, as the store's messages come.
    std::thread([&] {
      // The thread is joined on the loop's own thread, so OnAppNotify must hand its work over
      // without waiting for the loop; otherwise both would stand still.
      window_->OnAppNotify(App("app_downloading", "0.5"));
      window_->OnAppNotify(App("app_install_complete"));
    }).join();
    return true;
  });
  EXPECT_EQ(window_->Exec(), kExitSuccess);
  EXPECT_TRUE(open_after_engine);
  // 60 + 40 × 0.5 from the download report. The completion closes the window without moving the
  // bar to 100.
  EXPECT_EQ(Bar(), 80);
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(EventParam("dt_clck", "legacy"), "1");  // auto-install
  EXPECT_EQ(CountEvents("dt_imp_end", kCardInstalling), 1);
}

TEST_F(SdkWindowTest, InstalledProductGoesStraightToTheStore) {
  // Has to come before Make, so that the window finds the product in place.
  MarkInstalled();
  Make({std::string("--app-id=") + kApp});
  window_->window().PostTask([&] {
    // The first posted task already finds the installing card and the store launched, so neither
    // needs a click.
    EXPECT_EQ(window_->current_card(), kCardInstalling);
    EXPECT_EQ(launches_, 1);
    window_->HandleAppNotify(App("app_install_complete"));
  });
  EXPECT_EQ(window_->Exec(), kExitSuccess);
  EXPECT_TRUE(window_->auto_install());
  // No setup ran and no component list was asked for: an installed product skips the pipeline
  // altogether.
  EXPECT_EQ(setup_->runs.load(), 0);
  EXPECT_EQ(list_->requests, 0);
  EXPECT_EQ(launches_, 1);
}

TEST_F(SdkWindowTest, CancelEndsTheRunAsCancelled) {
  Make({std::string("--app-id=") + kApp});
  window_->window().PostTask([&] { Click("cancel_btn"); });
  EXPECT_EQ(window_->Exec(), kExitCancelled);
  // The controls can still be read after Exec, as window_ keeps the window alive.
  EXPECT_FALSE(Find("cancel_btn")->IsEnabled());
  EXPECT_EQ(setup_->runs.load(), 0);
  EXPECT_EQ(EventParam("dt_clck", "element_id"), "cancel_btn");
  EXPECT_EQ(CountEvents("dt_imp_end", kCardInstallStart), 4);
  // Unlike the close button, cancel quits without asking.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SdkWindowTest, CloseAsksBeforeQuitting) {
  Make({std::string("--app-id=") + kApp});
  // The first answer refuses to quit; the second, set in the inner task, agrees.
  box_answer_ = 2;
  window_->window().PostTask([&] {
    Click("close_btn");
    // The close request is handled after this task; the next one looks at its outcome.
    window_->window().PostTask([&] {
      EXPECT_FALSE(window_->window().IsClosed());
      box_answer_ = 1;
      Click("close_btn");
    });
  });
  EXPECT_EQ(window_->Exec(), kExitCancelled);
  // One box for each click, so a refused close does not keep the next one from asking again.
  EXPECT_EQ(boxes_, (std::vector<std::string>{kCardQuitInstall, kCardQuitInstall}));
}

}  // namespace
}  // namespace nimbrel
