#include "src/nimbrel_install/src/wrapper/install_controller.h"

#include "src/common/base/logger.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"

namespace nimbrel {

namespace {
constexpr std::chrono::seconds kStopWait{3};
}

InstallController::~InstallController() {
  JoinWorker();
}

void InstallController::SetInstall(std::unique_ptr<Install> install) {
  install_ = std::move(install);
}

bool InstallController::StartWorker(const InstallerState& state) {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  if (exiting_.load() || worker_.joinable() || !install_)
    return false;
  worker_ = std::thread([install = install_.get(), state] { install->Run(state); });
  return true;
}

RunOutcome InstallController::JoinWorker() {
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

void InstallController::SetFrontEndCode(ExitCode code) {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  if (!front_end_code_)
    front_end_code_ = code;
}

RunOutcome InstallController::CurrentOutcome() const {
  {
    std::lock_guard<std::mutex> lock(settled_mutex_);
    if (settled_)
      return *settled_;
  }
  return install_ ? install_->outcome() : RunOutcome();
}

void InstallController::Stop(const std::function<void()>& on_exiting) {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  exiting_.exchange(true);
  if (on_exiting)
    on_exiting();
  if (install_)
    install_->Cancel();
  if (!worker_.joinable() || stop_timed_out_)
    return;
  if (install_->WaitForTerminal(kStopWait)) {
    NLOG("install_task exit, success");
    worker_.join();
    return;
  }
  NLOG("install_task exit, error_code: {}", static_cast<int32_t>(install_->outcome().code));
  // The worker is inside a step that a cancel cannot interrupt (a setup program, a fallback
  // download); it starts nothing further. JoinWorker waits for it and settles the code.
  stop_timed_out_ = true;
}

void InstallController::ApplyUserCtrl(const InstallCtrl& ctrl, const std::function<void()>& stop) {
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
      stop();
      NLOG("[user-ctrl] stop");
      break;
    default:
      break;
  }
}

}  // namespace nimbrel
