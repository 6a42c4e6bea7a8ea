/*
 * Runs an install without a window and decides which shortcuts a finished run gets. Exec starts
 * the worker and sleeps on a condition variable; the pipeline's notifications write progress to
 * the terminal and, at a final state, mark the run as exiting, which wakes Exec to stop and join
 * it. A stop request leaves by the same door: Exit runs OnExiting, which sets the same mark.
 */
#include "src/nimbrel_install/src/wrapper/install_wrapper.h"

#include "src/common/base/desktop_integration.h"
#include "src/common/base/product_locations.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/tool/launch_market.h"
#include "src/nimbrel_install/src/wrapper/terminal_progress.h"

namespace nimbrel {

namespace {
constexpr wchar_t kDesktopLinkMark[] = L"pcplv.sdk.desktop_link.mark";
}

InstallWrapper::InstallWrapper() {
  if (HasConfig())
    state_ = InitialInstallerState(Config());
}

void InstallWrapper::Exit() {
  run_.Stop([this] { OnExiting(); });
}

void InstallWrapper::OnUserInstallCtrl(InstallCtrl ctrl) {
  run_.ApplyUserCtrl(ctrl, [this] { Exit(); });
}

ExitCode InstallSilent::Exec() {
  EventReporter::ReportSilentStart();
  const GlobalConfig& config = Config();
  if (base::ProductLocations::Instance().IsInstalled()) {
    // The usual finish path runs without a worker, so the completion report and the store launch
    // still happen; this branch returns before the shortcut rule.
    OnInstallNotify({kStateFinished, {}, {}, {}});
    return run_.JoinWorker().code;
  }
  StartWorker();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so a run already marked as exiting does not block
    // here, even when StartWorker refused to start.
    cv_.wait(lock, [this] { return exiting(); });
  }
  Exit();
  const RunOutcome outcome = run_.JoinWorker();
  // Shortcuts point at the installed launcher: only a run that installed it gets them.
  const bool installed = install() && install()->state() == kStateFinished && outcome.succeeded();
  if (config.install_action != kActionDownloadOnly && installed)
    ApplyDesktopLinkRule(state_);
  return outcome.code;
}

void InstallSilent::HandleInstallNotify(InstallNotification n) {
  TerminalProgress& progress = TerminalProgress::ForStdout();
  if (n.state == kStateDownloading && n.progress && install()) {
    uint64_t total = 0;
    for (const data::Component& c : install()->components())
      total += c.size;
    // Progress is a percentage of the summed component sizes: 25 with a total of 1000 bytes shows
    // 250.
    progress.Downloading(static_cast<uint64_t>(*n.progress / 100.0 * static_cast<double>(total)),
                         total);
    return;
  }
  // Setup programs write to the same terminal: they start on a line of their own.
  progress.EndLine();
  if (n.state == kStateFinished) {
    EventReporter::ReportSilentComplete();
    if (Config().pullup_type != 0)
      LaunchMarket(state_);
    MarkExiting();
  } else if (n.state == kStateFailed || n.state == kStateCancelled) {
    EventReporter::ReportError(CurrentOutcome());
    MarkExiting();
  }
}

void InstallSilent::MarkExiting() {
  {
    // The flag changes under the mutex so that it cannot slip in between Exec's test and its
    // sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    run_.MarkExiting();
  }
  cv_.notify_all();
}

void ApplyDesktopLinkRule(const InstallerState& state) {
  // Turning the option off by hand sets the mark too, so a later run with the default choice does
  // not create the link.
  if (state.desktop_option_touched && state.create_desktop_link == 0) {
    base::SetMark(kDesktopLinkMark);
  } else if (!base::TestMark(kDesktopLinkMark) && state.create_desktop_link != 0) {
    // A failed creation leaves the mark unset, and a later run tries again.
    if (base::CreateShortcut(base::kShortcutDesktop))
      base::SetMark(kDesktopLinkMark);
  }
  if (state.create_start_menu_link != 0)
    base::CreateShortcut(base::kShortcutStartMenu);
}

}  // namespace nimbrel
