#include "src/nimbrel_install/src/wrapper/install_wrapper.h"

#include "src/common/base/desktop_integration.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/tool/launch_market.h"

namespace nimbrel {

namespace {
constexpr wchar_t kDesktopLinkMark[] = L"pcplv.sdk.desktop_link.mark";
}

InstallWrapper::~InstallWrapper() {
  // A worker still joinable here means Exit did not run: a programming error.
  if (worker_.joinable())
    std::terminate();
}

void InstallWrapper::SetInstall(std::unique_ptr<Install> install) {
  install_ = std::move(install);
}

void InstallWrapper::StartWorker() {
  worker_ = std::thread([this] { install_->Run(); });
}

void InstallWrapper::Exit() {
  std::lock_guard<std::mutex> lock(exit_mutex_);
  exiting_.exchange(true);
  if (install_)
    install_->Cancel();
  if (!worker_.joinable())
    return;
  if (install_->WaitForTerminal(std::chrono::seconds(3))) {
    NLOG("install_task exit, success");
    worker_.join();
    return;
  }
  GlobalConfig& config = Config();
  NLOG("install_task exit, error_code: {}", config.exit_code.get());
  if (config.exit_code == 0 || config.exit_code == 102) {
    config.exit_code = 103;
    EventReporter::ReportError();
  }
  worker_.detach();
}

void InstallWrapper::OnUserInstallCtrl(InstallCtrl ctrl) {
  if (!install_)
    return;
  GlobalConfig& config = Config();
  if (ctrl.app_id.value_or("") != config.app_id.get() ||
      ctrl.source.value_or("") != config.sdk_product.get()) {
    return;
  }
  switch (ctrl.code) {
    case 0:
      install_->Resume();
      NLOG("[user-ctrl] resume");
      break;
    case 1:
      install_->Pause();
      NLOG("[user-ctrl] pause");
      break;
    case 2:
      Exit();
      NLOG("[user-ctrl] stop");
      break;
    default:
      break;
  }
}

int InstallSilent::Exec() {
  EventReporter::ReportSilentStart();
  GlobalConfig& config = Config();
  if (base::ProductLocations::Instance().IsInstalled()) {
    OnInstallNotify({kStateFinished, {}, {}, {}});
    return config.exit_code;
  }
  StartWorker();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return exiting_.load(); });
  }
  Exit();
  if (config.install_action != 1)
    ApplyDesktopLinkRule();
  return config.exit_code;
}

void InstallSilent::HandleInstallNotify(InstallNotification n) {
  if (n.state == kStateFinished) {
    EventReporter::ReportSilentComplete();
    if (Config().pullup_type != 0)
      LaunchMarket();
    MarkExiting();
  } else if (n.state == kStateFailed || n.state == kStateCancelled) {
    EventReporter::ReportError();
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

void ApplyDesktopLinkRule() {
  GlobalConfig& config = Config();
  if (config.desktop_option_touched && config.create_desktop_link == 0) {
    base::SetMark(kDesktopLinkMark);
  } else if (!base::TestMark(kDesktopLinkMark) && config.create_desktop_link != 0) {
    if (base::CreateShortcut(base::kShortcutDesktop))
      base::SetMark(kDesktopLinkMark);
  }
  if (config.create_start_menu_link != 0)
    base::CreateShortcut(base::kShortcutStartMenu);
}

}  // namespace nimbrel
