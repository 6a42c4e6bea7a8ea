/*
 * Turns installer activity into named events carrying string parameters. The typed methods fill in
 * their own keys and pass the map through ReportWithCommonFields, which writes the configuration's
 * fields over it; ReportWithoutCommonFields skips that step. Report then picks the thread: a
 * background task until one such task has finished delivering, the caller's thread afterwards.
 * Deliver picks the destination, either the installed sink or the reporting client. The done flag,
 * the learnt app type and the sink are process-wide state, so tests have to reset them between
 * runs.
 */
#include "src/nimbrel_install/src/report/event_reporter.h"

#include "src/common/base/task_runner.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "pharox_sdk/src/report/pharox_client.h"
#include "src/common/base/product_locations.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

namespace nimbrel {

namespace {

// Names the installer choice that a row's "setup" value is read from; kNone leaves the key out of
// the event.
enum class Setup { kNone, kAuthorize, kStartMenu, kDesktop, kAutoStart };
// Decides the row's "legacy" value: kCard copies the flag passed by the caller, kZero sends "0"
// whatever that flag is, and kNone omits the key.
enum class Legacy { kNone, kCard, kZero };

struct ExposureRow {
  const char* page;
  const char* card;
  const char* element;
  Setup setup;
  Legacy legacy;
};

// Row order is the order in which the events go out, and a page and card pair without rows sends
// nothing. For example, kPageInstall with kCardInstalling matches four rows: two send "legacy" as
// "0" and the two feedback rows send no such key.
constexpr ExposureRow kExposureTable[] = {
    {kPageInstall, kCardInstallStart, "close_btn", Setup::kNone, Legacy::kCard},
    {kPageInstall, kCardInstallStart, "mini_btn", Setup::kNone, Legacy::kCard},
    {kPageInstall, kCardInstallStart, "install_btn", Setup::kNone, Legacy::kCard},
    {kPageInstall, kCardInstallStart, "authorize_option", Setup::kAuthorize, Legacy::kCard},
    {kPageInstall, kCardInstallStart, "terms_label", Setup::kNone, Legacy::kCard},
    {kPageInstall, kCardInstallStart, "expand_btn", Setup::kNone, Legacy::kCard},
    {kPageInstall, kCardCustomInstall, "browse_btn", Setup::kNone, Legacy::kNone},
    {kPageInstall, kCardCustomInstall, "start_menu_option", Setup::kStartMenu, Legacy::kNone},
    {kPageInstall, kCardCustomInstall, "desktop_link_option", Setup::kDesktop, Legacy::kNone},
    {kPageInstall, kCardCustomInstall, "auto_start_option", Setup::kAutoStart, Legacy::kNone},
    {kPageInstall, kCardInstalling, "close_btn", Setup::kNone, Legacy::kZero},
    {kPageInstall, kCardInstalling, "mini_btn", Setup::kNone, Legacy::kZero},
    {kPageInstall, kCardInstalling, "feedback_icon", Setup::kNone, Legacy::kNone},
    {kPageInstall, kCardInstalling, "feedback_label", Setup::kNone, Legacy::kNone},
    {kPageInstall, kCardInstallComplete, "close_btn", Setup::kNone, Legacy::kCard},
    {kPageInstall, kCardInstallComplete, "mini_btn", Setup::kNone, Legacy::kCard},
    {kPageInstall, kCardInstallComplete, "complete_btn", Setup::kNone, Legacy::kCard},
    {kPageSdkInstall, kCardInstallStart, "install_btn", Setup::kNone, Legacy::kCard},
    {kPageSdkInstall, kCardInstallStart, "cancel_btn", Setup::kNone, Legacy::kCard},
    {kPageSdkInstall, kCardInstallStart, "authorize_option", Setup::kAuthorize, Legacy::kCard},
    {kPageSdkInstall, kCardInstallStart, "terms_label", Setup::kNone, Legacy::kCard},
    {kPageSdkInstall, kCardInstalling, "none_element", Setup::kNone, Legacy::kNone},
};

// Twelve chars hold the longest name, "confirm_btn", with its terminator. Both arrays need three
// entries because ReportBoxExposure walks either one with the same fixed count.
constexpr char kFeedbackTipButtons[][12] = {"close_btn", "joinkt_btn", "forum_btn"};
constexpr char kBoxButtons[][12] = {"close_btn", "confirm_btn", "cancel_btn"};

// Set by a posted report once its delivery has returned; only ResetForTesting clears it again.
std::atomic<bool> g_first_report_done{false};
// The app type the app-detail answer gave (-1: none yet, the configuration's is reported).
std::atomic<int64_t> g_app_type{-1};

// Reports made before the first one completed; never destroyed, so a late one finds it.
base::TaskRunner& EarlyReports() {
  static base::TaskRunner* runner = new base::TaskRunner();
  return *runner;
}
// Guards g_sink alone and is released before the sink is called.
std::mutex g_sink_mutex;
EventReporter::Sink g_sink;  // empty: the reporting client

const char* EnableText(bool on) {
  return on ? "enable" : "disable";
}
const char* Flag(bool on) {
  return on ? "1" : "0";
}

void Deliver(const std::string& event, const EventParams& params) {
  // The sink is copied under the lock and called outside it, so a slow sink does not hold up other
  // threads, and a sink that reports again or replaces itself does not deadlock.
  EventReporter::Sink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(event, params);
  } else {
    pharox::PharoxClient::Report(event, params, Pharox::kPriorityNormal);
  }
}

// The link and auto-start choices are numbers, and any nonzero one counts as "enable";
// create_desktop_link at 0 gives "disable".
std::string SetupValue(Setup setup, const InstallerState& choices) {
  switch (setup) {
    case Setup::kAuthorize:
      return EnableText(choices.authorized);
    case Setup::kStartMenu:
      return EnableText(choices.create_start_menu_link != 0);
    case Setup::kDesktop:
      return EnableText(choices.create_desktop_link != 0);
    case Setup::kAutoStart:
      return EnableText(choices.auto_start_market != 0);
    case Setup::kNone:
      break;
  }
  return std::string();
}

std::string ExitCodeText(const RunOutcome& run) {
  // The cast prints the code as a signed 32-bit number, so a code of 0xFFFFFFFF reads "-1".
  return std::to_string(static_cast<int32_t>(run.code));
}

// The install duration in whole milliseconds (it is kept in 100-ns ticks).
std::string DurationText(const RunOutcome& run) {
  // Integer division drops the partial millisecond: 123456789 ticks become "12345".
  return std::to_string(run.duration / 10000);
}

bool IsDownloadState(int32_t state) {
  return state >= 2 && state <= 4;
}

// Takes the map by value so the common fields can be written into a private copy. They go in last,
// so a common key supplied by the caller is overwritten.
void ReportWithCommonFields(const std::string& event, EventParams params) {
  EventReporter::AddCommonEventFields(params);
  EventReporter::Report(event, params);
}

// Failure and cancellation share the event names of normal completion and differ only in "result".
// State 4 still yields the download event, state 5 the install one.
void ReportOutcome(int32_t pipeline_state, const char* result, const RunOutcome& run) {
  ReportWithCommonFields(IsDownloadState(pipeline_state) ? "installer_download_complete"
                                                         : "installer_install_complete",
                         {{"error_code", ExitCodeText(run)}, {"result", result}});
}

}  // namespace

void EventReporter::Report(const std::string& event, const EventParams& params) {
  // The acquire load pairs with the exchange in the posted task: a thread that sees true also sees
  // what the first delivery wrote.
  if (g_first_report_done.load(std::memory_order_acquire)) {
    Deliver(event, params);
    return;
  }
  // The event and parameters are captured by copy, because the caller's objects may be gone when
  // the task runs.
  const bool posted = EarlyReports().PostTask([event, params] {
    Deliver(event, params);
    // Raised after Deliver returns, not before, so callers keep posting while the first delivery
    // is still busy instead of running into it on their own thread.
    g_first_report_done.exchange(true, std::memory_order_acq_rel);
  });
  if (!posted)
    Deliver(event, params);  // shutting down: no thread may outlive the flush
}

// Covers posted tasks only; a report delivered synchronously has finished by the time its call
// returns.
bool EventReporter::Flush(std::chrono::milliseconds timeout) {
  return EarlyReports().Wait(timeout);
}

void EventReporter::AddCommonEventFields(EventParams& params) {
  // Without a configuration the map stays as it was, so an event can still go out before one
  // exists.
  if (!HasConfig())
    return;
  const GlobalConfig& config = Config();
  params["appid"] = config.app_id.get();
  // Loaded once so that the sign test and the reported value come from the same reading, even if
  // SetAppType runs in between.
  const int64_t learnt = g_app_type.load();
  params["apptype"] =
      std::to_string(static_cast<uint32_t>(learnt >= 0 ? learnt : config.app_type.get()));
  params["channel_id"] = std::to_string(config.channel_id.get());
  params["build_id"] = std::to_string(config.build_id.get());
  params["installer_version"] = config.version.get();
  params["from_source"] = config.source_trace.get();
  // Inverted on purpose of the key: "1" while the product is not installed, "0" once it is.
  params["new_install"] = Flag(!base::ProductLocations::Instance().IsInstalled());
  params["exp_id"] = config.experiment_id.get();
  params["sdk_product"] = config.sdk_product.get();
  params["engine_type"] = std::to_string(static_cast<uint32_t>(config.engine_type.get()));
}

// Falls back to the ordinary install page when no configuration exists yet.
std::string EventReporter::PageId() {
  return HasConfig() && Config().install_ui == 1 ? kPageSdkInstall : kPageInstall;
}

void EventReporter::ReportExposure(bool shown,
                                   const std::string& card,
                                   const std::string& element,
                                   EventParams params,
                                   const RunOutcome& run) {
  // The three ids are written after the caller filled the map, so stale values under these keys
  // are replaced.
  params["page_id"] = PageId();
  params["card_id"] = card;
  params["element_id"] = element;
  // The run is used only when the installing card ends; for other cards, or when a card appears,
  // the argument has no effect.
  if (!shown && card == kCardInstalling) {
    params["error_code"] = ExitCodeText(run);
    params["duration_time"] = DurationText(run);
  }
  ReportWithCommonFields(shown ? "dt_imp" : "dt_imp_end", std::move(params));
}

void EventReporter::ReportClick(const std::string& card,
                                const std::string& element,
                                EventParams params) {
  params["page_id"] = PageId();
  params["card_id"] = card;
  params["element_id"] = element;
  ReportWithCommonFields("dt_clck", std::move(params));
}

void EventReporter::ReportClick(const std::string& card,
                                const std::string& element,
                                bool legacy,
                                EventParams params) {
  // Overwrites a "legacy" entry in the caller's map, then leaves the ids and sending to the other
  // overload.
  params["legacy"] = Flag(legacy);
  ReportClick(card, element, std::move(params));
}

void EventReporter::ReportCardExposures(bool shown,
                                        const std::string& card,
                                        bool legacy,
                                        const InstallerState& choices,
                                        const RunOutcome& run) {
  const std::string page = PageId();
  for (const ExposureRow& row : kExposureTable) {
    // The page and card are std::string objects, so these comparisons are by content and not by
    // pointer.
    if (page != row.page || card != row.card)
      continue;
    EventParams params;
    // Without a configuration the key is omitted even for rows that have a choice to report.
    if (row.setup != Setup::kNone && HasConfig())
      params["setup"] = SetupValue(row.setup, choices);
    if (row.legacy == Legacy::kCard)
      params["legacy"] = Flag(legacy);
    if (row.legacy == Legacy::kZero)
      params["legacy"] = "0";
    ReportExposure(shown, card, row.element, std::move(params), run);
  }
}

void EventReporter::ReportCardLeft(const std::string& card,
                                   bool legacy,
                                   const InstallerState& choices,
                                   const RunOutcome& run) {
  // Cards without rows on this page report nothing.
  ReportCardExposures(false, card, legacy, choices, run);
}

void EventReporter::ReportBoxExposure(bool shown,
                                      const std::string& box_card,
                                      const std::string& source_card,
                                      const RunOutcome& run) {
  // Box cards other than the feedback tip, such as "disk_space_card", use the close, confirm and
  // cancel buttons.
  const bool feedback_tip = box_card == kCardFeedbackTip;
  for (int i = 0; i < 3; ++i) {
    const char* button = feedback_tip ? kFeedbackTipButtons[i] : kBoxButtons[i];
    // The error code travels in the parameters, since ReportExposure would add it only at the end
    // of the installing card. Boxes therefore carry it when shown and when closed, without a
    // duration.
    ReportExposure(shown, box_card, button,
                   {{"source_card_id", source_card}, {"error_code", ExitCodeText(run)}});
  }
}

void EventReporter::ReportBoxClick(const std::string& box_card,
                                   const std::string& button,
                                   const std::string& source_card,
                                   const RunOutcome& run) {
  EventParams params = {{"source_card_id", source_card}, {"error_code", ExitCodeText(run)}};
  // Both the card and the button must match; cancelling the quit box sends no duration.
  if (box_card == kCardQuitInstall && button == "confirm_btn") {
    params["duration_time"] = DurationText(run);
  }
  ReportClick(box_card, button, std::move(params));
}

void EventReporter::ReportDownloadStart() {
  ReportWithCommonFields("installer_download_start", {});
}

void EventReporter::ReportDownloadComplete(const RunOutcome& run) {
  ReportWithCommonFields("installer_download_complete",
                         {{"error_code", ExitCodeText(run)}, {"result", "0"}});
}

void EventReporter::ReportInstallStart() {
  ReportWithCommonFields("installer_install_start", {});
}

void EventReporter::ReportInstallComplete(const RunOutcome& run) {
  ReportWithCommonFields("installer_install_complete",
                         {{"error_code", ExitCodeText(run)}, {"result", "0"}});
}

void EventReporter::ReportInstallFailed(int32_t pipeline_state, const RunOutcome& run) {
  ReportOutcome(pipeline_state, "-1", run);
}

void EventReporter::ReportInstallCancelled(int32_t pipeline_state, const RunOutcome& run) {
  ReportOutcome(pipeline_state, "-2", run);
}

void EventReporter::ReportError(const RunOutcome& run) {
  EventParams params = {{"page_id", PageId()}, {"card_id", kCardInstalling}};
  // Without a configuration only the page and card ids are sent, as the common fields are skipped
  // then too.
  if (HasConfig()) {
    params["current_component"] = run.component;
    params["error_code"] = ExitCodeText(run);
    // Each detail value gets its own numbered key from "detail_code_0" up, zeros included.
    for (size_t i = 0; i < run.detail.size(); ++i)
      params["detail_code_" + std::to_string(i)] = std::to_string(run.detail[i]);
    // Unused messages are sent as empty strings, so the three keys are present whenever this block
    // runs.
    params["error_message"] = run.message[0];
    params["error_message_1"] = run.message[1];
    params["error_message_2"] = run.message[2];
    params["duration_time"] = DurationText(run);
  }
  ReportWithCommonFields("dt_error", std::move(params));
}

void EventReporter::ReportLaunchStore(bool launched, const std::string& protocol) {
  ReportWithCommonFields("installer_launch_store",
                         {{"result", Flag(launched)}, {"protocol", protocol}});
}

void EventReporter::ReportUpdate(int32_t step, bool result) {
  ReportWithCommonFields("installer_update",
                         {{"update_step", std::to_string(step)}, {"result", Flag(result)}});
}

void EventReporter::ReportSilentStart() {
  ReportWithCommonFields("common_action", {{"state", "start"}});
}

void EventReporter::ReportSilentComplete() {
  ReportWithCommonFields("common_action", {{"state", "complete"}});
}

void EventReporter::ReportWithoutCommonFields(const std::string& event, const EventParams& params) {
  Report(event, params);
}

void EventReporter::SetAppType(int32_t app_type) {
  // Going through uint32_t keeps the stored 64-bit value non-negative, apart from the -1 that
  // means none yet. An app type of -5 is stored and reported as 4294967291.
  g_app_type.store(static_cast<uint32_t>(app_type));
}

void EventReporter::SetSinkForTesting(Sink sink) {
  // Does not wait for a delivery that has already copied the previous sink, so whatever that sink
  // captures has to outlive such a call.
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void EventReporter::ResetForTesting() {
  // The next report is posted to a background task again. The installed sink stays, and tasks
  // already posted are not waited for.
  g_first_report_done.store(false);
  g_app_type.store(-1);
}

bool EventReporter::FirstReportDoneForTesting() {
  return g_first_report_done.load();
}

}  // namespace nimbrel
