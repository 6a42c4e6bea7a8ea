#pragma once
// The installer's telemetry vocabulary and its single way into the reporting client: every card,
// click, stage and failure of the installer becomes one event here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "src/nimbrel_install/src/global_config/installer_state.h"
#include "src/nimbrel_install/src/global_config/run_outcome.h"

namespace nimbrel {

using EventParams = std::map<std::string, std::string>;

// Page ids.
inline constexpr char kPageInstall[] = "popup_install";
inline constexpr char kPageSdkInstall[] = "popup_sdk_install";

// Cards whose exposures and clicks are reported.
inline constexpr char kCardInstallStart[] = "install_start_card";
inline constexpr char kCardCustomInstall[] = "custom_install_card";
inline constexpr char kCardInstalling[] = "installing_card";
inline constexpr char kCardInstallComplete[] = "install_complete_card";
inline constexpr char kCardFeedbackTip[] = "install_feedback_tip_card";
inline constexpr char kCardQuitInstall[] = "quit_install_card";

class EventReporter {
 public:
  // Receives every event; the default hands it to PharoxClient::Report with priority 0.
  using Sink = std::function<void(const std::string& event, const EventParams& params)>;

  // The single entry. Until one report has completed, each call copies its arguments and reports
  // on a thread of its own (the first report computes the client's lazy values and must not block
  // the caller); afterwards the call reports on the caller's thread.
  static void Report(const std::string& event, const EventParams& params);
  // Waits (bounded) for reports still on their own threads, so they reach the event store before
  // the reporting client stops; later reports are delivered on the caller's thread. True when
  // none is left.
  static bool Flush(std::chrono::milliseconds timeout);

  // "appid", "apptype", "channel_id", "build_id", "installer_version", "from_source",
  // "new_install", "exp_id", "sdk_product", "engine_type" from the global configuration.
  static void AddCommonEventFields(EventParams& params);
  // "popup_sdk_install" for the app-install window (install UI 1), else "popup_install".
  static std::string PageId();

  // "dt_imp" when shown, "dt_imp_end" when not; the end of "installing_card" adds the run's
  // "error_code" and "duration_time".
  static void ReportExposure(bool shown,
                             const std::string& card,
                             const std::string& element,
                             EventParams params = {},
                             const RunOutcome& run = {});
  // "dt_clck".
  static void ReportClick(const std::string& card,
                          const std::string& element,
                          EventParams params = {});
  static void ReportClick(const std::string& card,
                          const std::string& element,
                          bool legacy,
                          EventParams params = {});
  // Every element of the card on the current page, in table order.
  // Rows with a "setup" value report the person's choice.
  static void ReportCardExposures(bool shown,
                                  const std::string& card,
                                  bool legacy,
                                  const InstallerState& choices,
                                  const RunOutcome& run = {});
  // The front end leaves `card`: its exposures end (cards without a table entry are ignored).
  static void ReportCardLeft(const std::string& card,
                             bool legacy,
                             const InstallerState& choices,
                             const RunOutcome& run);

  // Message and feedback boxes: one exposure per button, "source_card_id" and "error_code".
  static void ReportBoxExposure(bool shown,
                                const std::string& box_card,
                                const std::string& source_card,
                                const RunOutcome& run);
  // A box button clicked; "duration_time" as well for the quit box's confirm button.
  static void ReportBoxClick(const std::string& box_card,
                             const std::string& button,
                             const std::string& source_card,
                             const RunOutcome& run);

  // Lifecycle of the pipeline.
  static void ReportDownloadStart();
  static void ReportDownloadComplete(const RunOutcome& run);
  static void ReportInstallStart();
  static void ReportInstallComplete(const RunOutcome& run);
  // The install failed (result -1) or was cancelled (result -2) while the pipeline was in
  // `pipeline_state`: the download event for its download states (2, 3, 4), else the install one.
  static void ReportInstallFailed(int32_t pipeline_state, const RunOutcome& run);
  static void ReportInstallCancelled(int32_t pipeline_state, const RunOutcome& run);
  // "dt_error": an install error shown to the user, or a second installer refused at start-up.
  static void ReportError(const RunOutcome& run);
  // "installer_launch_store" after trying to start the store with `protocol`.
  static void ReportLaunchStore(bool launched, const std::string& protocol);
  // "installer_update": step 0 (a newer installer is available) or 1 (update attempted).
  static void ReportUpdate(int32_t step, bool result);
  // "common_action" with "state" "start" / "complete" (silent front end).
  static void ReportSilentStart();
  static void ReportSilentComplete();
  // Events that carry no common fields: "env_status" and "cgi_monitor".
  static void ReportWithoutCommonFields(const std::string& event, const EventParams& params);

  // The app's type once the app-detail answer named it: every later event's "apptype".
  static void SetAppType(int32_t app_type);

  // Tests: replace the sink (empty: the reporting client again) and forget the first report.
  static void SetSinkForTesting(Sink sink);
  static void ResetForTesting();
  // True once a report has completed (from then on reports are synchronous).
  static bool FirstReportDoneForTesting();
};

}  // namespace nimbrel
