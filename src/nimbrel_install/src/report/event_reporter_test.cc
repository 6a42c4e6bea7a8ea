/*
 * Checks the names, parameters, order and delivery thread of the reporter's events by swapping its
 * sink for a recorder. The fixture sends a warm-up event and waits for it, so later reports run on
 * the test's thread and can be read straight after the call. A test outside the fixture covers the
 * asynchronous first report itself. The reporter's state is static, so each setup resets it, and
 * each sink is removed before the recorder behind it is destroyed.
 */
#include "src/nimbrel_install/src/report/event_reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/platform/prefix.h"

namespace nimbrel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;

struct Event {
  std::string name;
  EventParams params;
  // The thread the sink ran on, which tells a posted report from a synchronous one.
  std::thread::id thread;
};

// The returned sink captures this object by pointer, so the recorder has to outlive its use. The
// mutex is needed because the first report arrives from another thread.
class EventSinkRecorder {
 public:
  EventReporter::Sink sink() {
    return [this](const std::string& name, const EventParams& params) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({name, params, std::this_thread::get_id()});
    };
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving into the return value leaves events_ empty, so each call yields only what arrived
    // since the previous one.
    return std::move(events_);
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

void WaitForFirstReport() {
  // Polls up to 500 times with 2 ms sleeps, so a report that never completes fails after about a
  // second instead of hanging.
  for (int i = 0; i < 500 && !EventReporter::FirstReportDoneForTesting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A fatal assertion leaves only this helper; the calling test carries on after it.
  ASSERT_TRUE(EventReporter::FirstReportDoneForTesting());
}

// Reports go synchronously to a recorder; the configuration is a fresh one per test.
class EventReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the flag is cleared first so the warm-up takes the posted path, and the
    // recorder is installed before it so the event does not reach the real client.
    EventReporter::ResetForTesting();
    EventReporter::SetSinkForTesting(recorder_.sink());
    EventReporter::Report("warm_up", {});
    WaitForFirstReport();
    // Drops the warm-up event. It is certain to be recorded by now, because the done flag is
    // raised only after the sink returns.
    recorder_.Take();
  }
  // Runs before the members are destroyed, so no sink is left pointing at recorder_.
  void TearDown() override { EventReporter::SetSinkForTesting(nullptr); }

  std::vector<std::string> Elements(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events)
      out.push_back(e.params.at("element_id"));
    return out;
  }

  // Declared first, so the prefix exists before the configuration is built and goes away after it.
  platform::ScopedPrefixForTesting prefix_;
  GlobalConfig config_{std::vector<std::string>{}};
  EventSinkRecorder recorder_;
};

TEST(EventReporterFirstReportTest, FirstReportRunsOnItsOwnThreadThenSynchronously) {
  EventReporter::ResetForTesting();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  EventSinkRecorder recorder;
  auto record = recorder.sink();
  // Captures locals by reference, so the test must not end while the first delivery is running;
  // WaitForFirstReport below ensures that.
  EventReporter::SetSinkForTesting([&](const std::string& name, const EventParams& params) {
    if (name == "first")
      released.wait();  // the client is slow on its first event
    record(name, params);
  });
  EventReporter::Report("first", {{"k", "v"}});
  // Returned although the sink has not finished.
  EXPECT_TRUE(recorder.Take().empty());
  // The sink is still blocked, so its delivery has not returned and the flag cannot be set yet.
  EXPECT_FALSE(EventReporter::FirstReportDoneForTesting());
  // Has to come before the wait, which would otherwise run out with the sink still blocked.
  release.set_value();
  WaitForFirstReport();
  EventReporter::Report("second", {});
  const auto events = recorder.Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "first");
  EXPECT_EQ(events[0].params.at("k"), "v");
  // The first event comes from a different thread, while the second, sent after the flag was set,
  // comes from the test's own.
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[1].name, "second");
  EXPECT_EQ(events[1].thread, std::this_thread::get_id());
  EventReporter::SetSinkForTesting(nullptr);
}

TEST_F(EventReporterTest, CommonFieldsComeFromTheConfiguration) {
  config_.app_id = "com.example.game";
  // Reported only because SetUp cleared the learnt app type, which would take precedence over this
  // value.
  config_.app_type = 3;
  // Larger than 32 bits can hold, so a narrowing conversion on the way to text would show.
  config_.channel_id = 123456789012ULL;
  config_.build_id = 77;
  config_.version = "5.1.0.2";
  config_.source_trace = "PcplvSdk";
  config_.experiment_id = "exp9";
  config_.sdk_product = "prod";
  config_.engine_type = 2;
  // Seeded to show that the configuration's value replaces one already in the map. Comparing the
  // whole map also catches extra fields.
  EventParams params = {{"appid", "overwritten"}};
  EventReporter::AddCommonEventFields(params);
  EXPECT_EQ(params, (EventParams{{"appid", "com.example.game"},
                                 {"apptype", "3"},
                                 {"channel_id", "123456789012"},
                                 {"build_id", "77"},
                                 {"installer_version", "5.1.0.2"},
                                 {"from_source", "PcplvSdk"},
                                 {"new_install", "1"},
                                 {"exp_id", "exp9"},
                                 {"sdk_product", "prod"},
                                 {"engine_type", "2"}}));
}

TEST_F(EventReporterTest, InstallStartCardExposuresPerPage) {
  InstallerState choices;
  choices.authorized = true;
  EventReporter::ReportCardExposures(true, kCardInstallStart, /*legacy=*/true, choices);
  auto events = recorder_.Take();
  EXPECT_THAT(Elements(events), ElementsAre("close_btn", "mini_btn", "install_btn",
                                            "authorize_option", "terms_label", "expand_btn"));
  for (const Event& e : events) {
    EXPECT_EQ(e.name, "dt_imp");
    EXPECT_EQ(e.params.at("page_id"), kPageInstall);
    EXPECT_EQ(e.params.at("card_id"), kCardInstallStart);
    EXPECT_EQ(e.params.at("legacy"), "1");
    EXPECT_EQ(e.params.count("appid"), 1u);
  }
  // Index 3 is "authorize_option", the one row of this card with a choice behind it; the close
  // button at index 0 carries no "setup" key.
  EXPECT_EQ(events[3].params.at("setup"), "enable");
  EXPECT_EQ(events[0].params.count("setup"), 0u);

  // The app-install window has no close or minimise entries.
  config_.install_ui = 1;
  choices.authorized = false;
  EventReporter::ReportCardExposures(true, kCardInstallStart, /*legacy=*/false, choices);
  events = recorder_.Take();
  EXPECT_THAT(Elements(events),
              ElementsAre("install_btn", "cancel_btn", "authorize_option", "terms_label"));
  EXPECT_EQ(events[0].params.at("page_id"), kPageSdkInstall);
  EXPECT_EQ(events[0].params.at("legacy"), "0");
  // On this page the same option sits at index 2, and clearing authorized turns its value into
  // "disable".
  EXPECT_EQ(events[2].params.at("setup"), "disable");
}

TEST_F(EventReporterTest, LeavingTheInstallingCardReportsCodeAndDuration) {
  RunOutcome run = OutcomeOf(kExitDiskFull);
  // Divided by 10000 this is 12345.6789 ms, expected below as "12345" because the fraction is cut
  // off, not rounded.
  run.duration = 123456789;  // 100-ns ticks
  InstallerState choices;
  EventReporter::ReportCardLeft(kCardInstalling, /*legacy=*/true, choices, run);
  auto events = recorder_.Take();
  EXPECT_THAT(Elements(events),
              ElementsAre("close_btn", "mini_btn", "feedback_icon", "feedback_label"));
  for (const Event& e : events) {
    EXPECT_EQ(e.name, "dt_imp_end");
    EXPECT_EQ(e.params.at("error_code"), "12");
    EXPECT_EQ(e.params.at("duration_time"), "12345");
  }
  EXPECT_EQ(events[0].params.at("legacy"), "0");  // fixed, whatever the card's flag
  // Index 2 is "feedback_icon", whose row leaves the key out altogether.
  EXPECT_EQ(events[2].params.count("legacy"), 0u);

  choices.create_desktop_link = 0;
  EventReporter::ReportCardLeft(kCardCustomInstall, /*legacy=*/true, choices, run);
  events = recorder_.Take();
  ASSERT_EQ(events.size(), 4u);
  // The same run is passed in, yet the code and duration belong only to the end of the installing
  // card.
  EXPECT_EQ(events[0].params.count("error_code"), 0u);
  EXPECT_EQ(events[0].params.count("duration_time"), 0u);
  // Index 2 is the desktop link, just switched off; index 3 is auto start, left at its default,
  // which counts as on.
  EXPECT_EQ(events[2].params.at("setup"), "disable");
  EXPECT_EQ(events[3].params.at("setup"), "enable");

  // A card without table rows is ignored silently, with no event and no error.
  EventReporter::ReportCardLeft("removeable_tip_card", true, choices, run);
  EXPECT_TRUE(recorder_.Take().empty());
}

TEST_F(EventReporterTest, ClicksOverwriteThePageId) {
  EventReporter::ReportClick(kCardInstallComplete, "complete_btn", /*legacy=*/true,
                             {{"page_id", "stale"}});
  RunOutcome run;
  // 50000 ticks of 100 ns make 5 ms, the duration expected on the confirm click; the cancel click
  // must not have one.
  run.duration = 50000;
  EventReporter::ReportBoxClick(kCardQuitInstall, "confirm_btn", kCardInstalling, run);
  EventReporter::ReportBoxClick(kCardQuitInstall, "cancel_btn", kCardInstalling, run);
  const auto events = recorder_.Take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "dt_clck");
  // The "stale" page id passed by the caller has been replaced by the current page.
  EXPECT_EQ(events[0].params.at("page_id"), kPageInstall);
  EXPECT_EQ(events[0].params.at("legacy"), "1");
  EXPECT_EQ(events[1].params.at("source_card_id"), kCardInstalling);
  EXPECT_EQ(events[1].params.at("duration_time"), "5");
  EXPECT_EQ(events[2].params.count("duration_time"), 0u);
}

TEST_F(EventReporterTest, BoxExposuresNameTheirButtons) {
  EventReporter::ReportBoxExposure(true, kCardFeedbackTip, kCardInstalling,
                                   OutcomeOf(kExitDownloadFailed));
  // This card has no button list of its own, so it gets the general one, and a default RunOutcome
  // reports code 0.
  EventReporter::ReportBoxExposure(false, "disk_space_card", kCardInstallStart, RunOutcome());
  const auto events = recorder_.Take();
  ASSERT_EQ(events.size(), 6u);
  // Each box sends three events, so indexes 0 to 2 belong to the feedback tip and 3 to 5 to the
  // second box.
  EXPECT_THAT(Elements({events.begin(), events.begin() + 3}),
              ElementsAre("close_btn", "joinkt_btn", "forum_btn"));
  EXPECT_THAT(Elements({events.begin() + 3, events.end()}),
              ElementsAre("close_btn", "confirm_btn", "cancel_btn"));
  EXPECT_EQ(events[3].name, "dt_imp_end");
  EXPECT_EQ(events[0].params.at("error_code"), "2");
  EXPECT_EQ(events[3].params.at("error_code"), "0");
  EXPECT_EQ(events[3].params.at("source_card_id"), kCardInstallStart);
}

TEST_F(EventReporterTest, LifecycleEvents) {
  RunOutcome run = OutcomeOf(kExitMd5Mismatch);
  // Only one detail is set, so the dt_error case can check that untouched neighbours are still
  // sent as "0" and that a negative value keeps its sign.
  run.detail[2] = -5;
  run.message[1] = "disk full";
  run.component = "engine";
  run.duration = 20000000;
  // Each case holds a call, the event name it must produce and the parameters that must be among
  // those sent. The failed and cancelled cases use states 3 and 4 for the download event, and 5
  // and 6 for the install one.
  struct Case {
    std::function<void()> report;
    std::string name;
    EventParams expected;
    bool common;
  } cases[] = {
      {[] { EventReporter::ReportDownloadStart(); }, "installer_download_start", {}, true},
      {[&] { EventReporter::ReportDownloadComplete(run); },
       "installer_download_complete",
       {{"error_code", "7"}, {"result", "0"}},
       true},
      {[&] { EventReporter::ReportInstallFailed(3, run); },
       "installer_download_complete",
       {{"error_code", "7"}, {"result", "-1"}},
       true},
      {[&] { EventReporter::ReportInstallFailed(6, run); },
       "installer_install_complete",
       {{"error_code", "7"}, {"result", "-1"}},
       true},
      {[&] { EventReporter::ReportInstallCancelled(4, run); },
       "installer_download_complete",
       {{"result", "-2"}},
       true},
      {[&] { EventReporter::ReportInstallCancelled(5, run); },
       "installer_install_complete",
       {{"result", "-2"}},
       true},
      {[&] { EventReporter::ReportError(run); },
       "dt_error",
       {{"page_id", kPageInstall},
        {"card_id", kCardInstalling},
        {"current_component", "engine"},
        {"error_code", "7"},
        {"detail_code_0", "0"},
        {"detail_code_2", "-5"},
        {"detail_code_3", "0"},
        {"error_message", ""},
        {"error_message_1", "disk full"},
        {"error_message_2", ""},
        {"duration_time", "2000"}},
       true},
      {[] { EventReporter::ReportLaunchStore(false, "nimbrel://x"); },
       "installer_launch_store",
       {{"result", "0"}, {"protocol", "nimbrel://x"}},
       true},
      {[] { EventReporter::ReportUpdate(1, true); },
       "installer_update",
       {{"update_step", "1"}, {"result", "1"}},
       true},
      {[] { EventReporter::ReportSilentComplete(); },
       "common_action",
       {{"state", "complete"}},
       true},
      {[] {
         EventReporter::ReportWithoutCommonFields("env_status", {{"vt_state", "1"}});
       },
       "env_status",
       {{"vt_state", "1"}},
       false},
  };
  for (const Case& c : cases) {
    c.report();
    // Emptied after each case, so the count of one below also catches a call that sends an extra
    // event.
    const auto events = recorder_.Take();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name, c.name);
    for (const auto& [key, value] : c.expected) {
      // Tests for presence only; parameters not listed in the case, such as the common fields, do
      // not fail it.
      EXPECT_THAT(events[0].params, Contains(Pair(key, value))) << c.name;
    }
    // One key stands for the whole common set: it must be there for ordinary events and absent
    // from ReportWithoutCommonFields.
    EXPECT_EQ(events[0].params.count("channel_id"), c.common ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace nimbrel
