#include "src/nimbrel_install/src/wrapper/install_wrapper.h"

#include "src/common/base/desktop_integration.h"
#include "src/common/base/logger.h"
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

InstallWrapper::~InstallWrapper() {
  JoinWorker();
}

void InstallWrapper::SetInstall(std::unique_ptr<Install> install) {
  install_ = std::move(install);
}

bool InstallWrapper::StartWorker() {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  if (exiting_.load() || worker_.joinable() || !install_)
    return false;
  worker_ = std::thread([install = install_.get(), state = state_] { install->Run(state); });
  return true;
}

RunOutcome InstallWrapper::JoinWorker() {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  if (worker_.joinable())
    worker_.join();
  {
    std::lock_guard<std::mutex> settled_lock(settled_mutex_);
    if (settled_)
      return *settled_;
  }
  // The run's code is decided once, here, where nothing writes it any more.
  RunOutcome outcome = install_ ? install_->outcome() : RunOutcome();
  if (outcome.quiet() && front_end_code_) {
    outcome.code = *front_end_code_;
  } else if (outcome.quiet() && stop_timed_out_) {
    // A stop that the pipeline outlived ends as such, whatever the step it was in set meanwhile.
    outcome.code = kExitStopTimeout;
    EventReporter::ReportError(outcome);
  }
  std::lock_guard<std::mutex> settled_lock(settled_mutex_);
  settled_ = outcome;
  return outcome;
}

void InstallWrapper::SetFrontEndCode(ExitCode code) {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  if (!front_end_code_)
    front_end_code_ = code;
}

RunOutcome InstallWrapper::CurrentOutcome() const {
  {
    std::lock_guard<std::mutex> lock(settled_mutex_);
    if (settled_)
      return *settled_;
  }
  return install_ ? install_->outcome() : RunOutcome();
}

void InstallWrapper::Exit() {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  exiting_.exchange(true);
  OnExiting();
  if (install_)
    install_->Cancel();
  if (!worker_.joinable() || stop_timed_out_)
    return;
  if (install_->WaitForTerminal(std::chrono::seconds(3))) {
    NLOG("install_task exit, success");
    worker_.join();
    return;
  }
  NLOG("install_task exit, error_code: {}", static_cast<int32_t>(install_->outcome().code));
  // The worker is inside a step that a cancel cannot interrupt (a setup program, a fallback
  // download); it starts nothing further. JoinWorker waits for it and settles the code.
  stop_timed_out_ = true;
}

void InstallWrapper::OnUserInstallCtrl(InstallCtrl ctrl) {
  if (!install_)
    return;
  const GlobalConfig& config = Config();
  if (ctrl.app_id.value_or("") != config.app_id.get() ||
      ctrl.source.value_or("") != config.sdk_product.get()) {
    return;
  }
  switch (ctrl.code) {
    case kCtrlResume:
      install_->Resume();
      NLOG("[user-ctrl] resume");
      break;
    case kCtrlPause:
      install_->Pause();
      NLOG("[user-ctrl] pause");
      break;
    case kCtrlStop:
      Exit();
      NLOG("[user-ctrl] stop");
      break;
    default:
      break;
  }
}

ExitCode InstallSilent::Exec() {
  EventReporter::ReportSilentStart();
  const GlobalConfig& config = Config();
  if (base::ProductLocations::Instance().IsInstalled()) {
    OnInstallNotify({kStateFinished, {}, {}, {}});
    return JoinWorker().code;
  }
  StartWorker();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return exiting_.load(); });
  }
  Exit();
  const RunOutcome outcome = JoinWorker();
  // Shortcuts point at the installed launcher: only a run that installed it gets them.
  const bool installed = install_ && install_->state() == kStateFinished && outcome.succeeded();
  if (config.install_action != kActionDownloadOnly && installed)
    ApplyDesktopLinkRule(state_);
  return outcome.code;
}

void InstallSilent::HandleInstallNotify(InstallNotification n) {
  TerminalProgress& progress = TerminalProgress::ForStdout();
  if (n.state == kStateDownloading && n.progress && install_) {
    uint64_t total = 0;
    for (const data::Component& c : install_->components())
      total += c.size;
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
    std::lock_guard<std::mutex> lock(mutex_);
    exiting_.store(true);
  }
  cv_.notify_all();
}

void ApplyDesktopLinkRule(const InstallerState& state) {
  if (state.desktop_option_touched && state.create_desktop_link == 0) {
    base::SetMark(kDesktopLinkMark);
  } else if (!base::TestMark(kDesktopLinkMark) && state.create_desktop_link != 0) {
    if (base::CreateShortcut(base::kShortcutDesktop))
      base::SetMark(kDesktopLinkMark);
  }
  if (state.create_start_menu_link != 0)
    base::CreateShortcut(base::kShortcutStartMenu);
}

}  // namespace nimbrel
