#include "src/nimbrel_install/src/wrapper/sdk_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "src/common/base/desktop_integration.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/data/client_update_info.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/wrapper/install_window.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr char kSdkLayout[] = "nimbrel_install_sdk_ui.xml";
constexpr char kWindowClass[] = "nimbrel_install_sdk";
constexpr int kSdkWidth = 606;
constexpr int kSdkHeight = 412;
constexpr char kEnginePackagePrefix[] = "com.pcplvsdk.install.";
constexpr char kProductName[] = "Pelivo";

}  // namespace

SdkWindow::SdkWindow(UiDeps deps, AppDetailFetcher fetch_app_detail)
    : InstallUI(kSdkLayout, std::move(deps)) {
  window_class_ = kWindowClass;
  window_size_ = {kSdkWidth, kSdkHeight};
  // The group is only used by the boxes of this window: nothing to refresh when it arrives.
  StartFeedbackFetch(false);
  action_verb_ = state_.app_type == 2 || state_.app_type == 3 ? "运行" : "安装";
  display_name_ = state_.display_name;
  installed_ = base::ProductLocations::Instance().IsInstalled();
  auto_install_ = installed_ || Config().install_mode == kInstallModeAuto;
  // With the engine already there the app's own download is the whole bar.
  progress_scale_ = installed_ ? 0.0 : state_.install_priority == 1 ? 0.6 : 1.0;
  // The start card is shown with the auto-install flag as its legacy flag.
  legacy_ = auto_install_;

  const std::string app = Config().app_id.get();
  if (app.empty() || app.starts_with(kEnginePackagePrefix) || !fetch_app_detail)
    return;
  // A slow or silent server delays only the app's name and icon, never the window.
  dui::Poster poster = window_ ? window_->poster() : dui::Poster();
  detail_thread_ = std::thread(
      [this, poster, fetch = std::move(fetch_app_detail), download = deps_.download, app] {
        AppDetails details = FetchAppDetails(fetch, download, app);
        poster.PostTask([this, details = std::move(details)] { ApplyAppDetails(details); });
      });
}

SdkWindow::~SdkWindow() {
  // A std::thread destroyed while joinable ends the program, and this one still holds the window's
  // pointer. Closing can therefore last as long as a slow fetch.
  if (detail_thread_.joinable())
    detail_thread_.join();
}

void SdkWindow::WaitForAppDetailForTesting() {
  // Joining comes first: the thread has then posted its task, and the pump below finds it in the
  // queue.
  if (detail_thread_.joinable())
    detail_thread_.join();
  if (window_)
    window_->PumpForTesting();
}

SdkWindow::AppDetails SdkWindow::FetchAppDetails(const AppDetailFetcher& fetch,
                                                 const UiDeps::DownloadFn& download,
                                                 const std::string& app) {
  AppDetails details;
  // An empty result travels on as empty details, which ApplyAppDetails ignores.
  details.detail = fetch(app);
  if (!details.detail)
    return details;
  // The app id comes from the caller's command line: a name that could leave the folder is not
  // joined into a path, and the layout's icon stays.
  if (!data::IsSafeComponentName(app)) {
    NLOG("app id unusable as a file name, icon not fetched");
    // The detail is already filled in, so the app's name and type are still applied; just the icon
    // path stays empty.
    return details;
  }
  const std::wstring path = platform::JoinWindowsPath(
      base::ProductLocations::Instance().GetTempFolder(base::kTempInstallResources),
      platform::Utf8ToWide(fmt::format("{}.png", app)));
  const net::HttpResponse r = download(details.detail->downloader_icon, path);
  auto host = platform::ToHostPath(path);
  std::error_code ec;
  // A good response is not enough: the path must also map to the host and a regular file must be
  // there. The error_code overload turns a file system error into a plain "no" instead of an
  // exception on this thread.
  if (net::IsFailure(r) || !host || !std::filesystem::is_regular_file(*host, ec)) {
    NLOG("app icon download fail, http_code: {}, error_code: {}", r.http_code, r.error_code);
    return details;
  }
  details.icon_path = platform::WideToUtf8(path);
  return details;
}

void SdkWindow::ApplyAppDetails(const AppDetails& details) {
  if (!details.detail)
    return;
  // The worker runs with a copy of state_ made at its start, so details that come later do not
  // reach it. They do reach the store launch and the shortcut rule, which read state_ when the run
  // completes.
  state_.display_name = details.detail->app_name;
  state_.app_type = static_cast<int32_t>(details.detail->game_type);
  EventReporter::SetAppType(state_.app_type);
  // The verb depends on the app type just received, so it is chosen again: types 2 and 3 are run,
  // the others are installed.
  action_verb_ = state_.app_type == 2 || state_.app_type == 3 ? "运行" : "安装";
  display_name_ = details.detail->app_name;
  icon_path_ = details.icon_path;
  if (window_)
    window_->SetTitle(display_name_);
  RefreshAppTexts();
}

void SdkWindow::RefreshAppTexts() {
  if (app_name_label_)
    app_name_label_->SetText(display_name_);
  if (app_label_ && !icon_path_.empty())
    app_label_->SetBkImage(icon_path_);
  // Details may arrive after the install has started. The title then takes its in-progress form,
  // and the content text and button of the start card are left alone.
  if (current_card() == kCardInstalling) {
    if (title_label_)
      title_label_->SetText(fmt::format("【{}】{}中", display_name_, action_verb_));
    return;
  }
  if (title_label_)
    title_label_->SetText(fmt::format("是否{}【{}】", action_verb_, display_name_));
  if (content_label_)
    content_label_->SetText(
        fmt::format("电脑上运行【{}】需由{}提供移动应用引擎服务", display_name_, kProductName));
  if (install_btn_)
    install_btn_->SetText(action_verb_);
}

void SdkWindow::InitLayout() {
  InitCommonControls();
  dui::Window& w = *window_;
  title_label_ = w.Find<dui::Label>("title_label");
  content_label_ = w.Find<dui::Label>("content_label");
  app_label_ = w.Find<dui::Label>("app_label");
  app_name_label_ = w.Find<dui::Label>("app_name_label");
  cancel_btn_ = w.Find<dui::Button>("cancel_btn");
  // Names and an icon that were stored before these labels existed reach the screen here.
  RefreshAppTexts();
}

void SdkWindow::EnterStartCard() {
  SetCurrentCard(kCardInstallStart);
  // The exposure is reported before an automatic start, because StartInstall at once reports the
  // same card as left.
  EventReporter::ReportCardExposures(true, kCardInstallStart, auto_install_, state_);
  if (auto_install_)
    StartInstall();
}

ExitCode SdkWindow::Exec() {
  if (!Open()) {
    // The code must be set before JoinWorker settles the outcome; no worker has been started on
    // this path.
    run_.SetFrontEndCode(kExitFrontEndUnavailable);
    return run_.JoinWorker().code;
  }
  EnterStartCard();
  return RunModal();
}

void SdkWindow::SetInstallButtonEnabled(bool enabled) {
  if (!install_btn_)
    return;
  if (enabled) {
    install_btn_->SetNormalImage("img/sdk_confirm_btn_normal.png");
    install_btn_->SetHotImage("img/sdk_confirm_btn_hover.png");
    install_btn_->SetPushedImage("img/sdk_confirm_btn_hover.png");
    install_btn_->SetTextColor(0xFFFFFFFF);
  } else {
    // One image serves all three looks, so a disabled button does not change under the mouse.
    install_btn_->SetNormalImage("img/sdk_confirm_btn_disable.png");
    install_btn_->SetHotImage("img/sdk_confirm_btn_disable.png");
    install_btn_->SetPushedImage("img/sdk_confirm_btn_disable.png");
    install_btn_->SetTextColor(0xFFA9A9A9);
  }
  install_btn_->SetEnabled(enabled);
  install_btn_->SetText(action_verb_);
}

void SdkWindow::StartInstall() {
  // The button and the automatic start both lead here. The flag is not cleared in this class, so a
  // second call reports no further click and starts nothing.
  if (install_started_)
    return;
  install_started_ = true;
  EventReporter::ReportClick(kCardInstallStart, "install_btn", auto_install_);
  // Leaving the start card is reported before the current card changes, which keeps the reports in
  // the order the user sees the cards.
  EventReporter::ReportCardLeft(kCardInstallStart, auto_install_, state_, CurrentOutcome());
  SetCurrentCard(kCardInstalling);
  if (title_label_)
    title_label_->SetText(fmt::format("【{}】{}中", display_name_, action_verb_));
  if (content_label_)
    content_label_->SetText(fmt::format("移动应用引擎服务由{}提供", kProductName));
  if (install_start_card_)
    install_start_card_->SetVisible(false);
  if (installing_card_)
    installing_card_->SetVisible(true);
  EventReporter::ReportCardExposures(true, kCardInstalling, legacy_, state_);
  // No worker runs in this case. The bar and texts then follow the store's messages in
  // HandleAppNotify, with a progress scale of 0.
  if (installed_) {
    // The engine is there: the app goes straight to the store.
    deps_.launch_market(state_);
    return;
  }
  StartWorker();
}

void SdkWindow::SetLabel(const std::string& text) {
  if (installing_precent_label_)
    installing_precent_label_->SetText(text);
}

void SdkWindow::SetBar(double pct) {
  // The cast cuts off the fraction: 59.9 shows as 59.
  if (installing_progress_)
    installing_progress_->SetValue(static_cast<int>(pct));
}

void SdkWindow::FinishInstallStage() {
  SetInstalling(false);
}

void SdkWindow::ShowFailure(bool report) {
  // The outcome is read once, so the text shown and the error reported come from the same code.
  const RunOutcome run = CurrentOutcome();
  if (installing_precent_label_) {
    installing_precent_label_->SetText(run.code == kExitDiskFull ? kDiskFullText
                                                                 : "安装失败，请重新尝试下载");
    installing_precent_label_->SetTextColor(kFailureTextColor);
  }
  // Failures of the pipeline are reported from here; those learned from the store's messages or
  // its exit are shown without a report.
  if (report)
    EventReporter::ReportError(run);
}

void SdkWindow::HandleInstallNotify(InstallNotification n) {
  // After Exit the window is gone for the user; the pipeline's last words change nothing.
  if (exiting())
    return;
  const std::string name = ComponentDisplayName(n.component_type);
  switch (n.state) {
    case kStateDownloading: {
      // The engine's share of the bar is the scale: with 0.6, a download at 50 shows 30 and a
      // complete one 60. Missing progress counts as 0.
      const double pct = n.progress.value_or(0) * progress_scale_;
      SetLabel(DownloadingText(pct, name));
      SetBar(pct);
      download_started_ = true;
      break;
    }
    case kStateListRetrying:
      SetLabel(ListRetryText(n.progress.value_or(0)));
      break;
    case kStateInstallStart:
      SetInstalling(true);
      break;
    case kStateInstallingComponent:
      SetLabel(fmt::format("正在{}{}，请稍候...", action_verb_, name));
      // Once a download has moved the bar, a component's own progress no longer does, since it
      // would overwrite the position reached. A run without a download uses it as its only
      // movement.
      if (!download_started_)
        SetBar(n.progress.value_or(0) * progress_scale_);
      break;
    case kStateInstalled:
      FinishInstallStage();
      break;
    case kStateFinished:
      // This may follow kStateInstalled, so the installing flag can be cleared twice in one run.
      FinishInstallStage();
      Completion(true);
      break;
    case kStateFailed:
    case kStateCancelled:
      FinishInstallStage();
      ShowFailure(true);
      break;
    default:
      break;
  }
}

void SdkWindow::HandleAppNotify(AppStateMessage m) {
  // Reports about another app are dropped; the ids must match exactly, including case.
  if (exiting() || m.app_id != Config().app_id.get())
    return;
  std::string name = display_name_;
  // While the store installs an engine part, the texts name that part instead of the app. A
  // missing type counts as 0 and gives the second name.
  if (m.installing_engine) {
    const int32_t type = m.app_type.value_or(0);
    name = type == 2 || type == 3 ? "Mivox小程序组件" : "虚拟化组件";
  }
  const std::string& s = m.state;
  // Built after the name is settled, because the states below share it for the app and for an
  // engine part.
  const std::string installing_text = fmt::format("正在{}{}，请稍候...", action_verb_, name);
  if (s == "app_downloading") {
    // The app fills what the engine left of the bar. At scale 0.6, a fraction of 0.5 gives 0.5 *
    // 0.4 * 100 + 60 = 80; at scale 0 it gives 50.
    const double pct =
        ParseAppFraction(m.progress) * (1 - progress_scale_) * 100 + progress_scale_ * 100;
    SetLabel(DownloadingText(pct, name));
    SetBar(pct);
  } else if (s == "app_download_complete") {
    SetLabel(state_.app_type == 1 ? "正在启动虚拟化组件，请稍候..." : installing_text);
    // The engine name is optional and is tested before it is read; without it the window waits for
    // the install messages.
    if (m.engine_name && *m.engine_name == "MivoxApp") {
      // A Mivox app runs without the store.
      SetBar(100);
      Completion(false);
    }
  } else if (s == "app_install_start" || s == "app_installing") {
    SetLabel(installing_text);
    SetBar(100);
  } else if (s == "app_install_complete") {
    // Exit ends the installing card's exposure.
    Exit();
  } else if (s == "app_download_error" || s == "app_install_error" || s == "app_download_pause" ||
             s == "app_download_removed" || s == "nimbrel_store_exit") {
    // A pause, a removal and the store's exit count as failures as well. The window stays open
    // with the failure text, as Exit is not called.
    ShowFailure(false);
  }
}

// A finished pipeline comes here with true, an app that needs no store with false. False skips
// both the launch and the watcher.
void SdkWindow::Completion(bool launch_store) {
  base::SetMark(L"pcplv.sdk.mark");
  if (launch_store)
    deps_.launch_market(state_);
  ApplyDesktopLinkRule(state_);
  // With install priority the window stays and follows the app to its end; otherwise Exit ends
  // the installing card's exposure and the window.
  if (state_.install_priority != 1) {
    Exit();
    return;
  }
  // The store reports the app's end; a store that dies never will, so its end is the app's.
  if (launch_store)
    StartStoreWatcher([this] {
      // The store may also end after the window has begun to exit; its end is then no failure to
      // show.
      if (!exiting())
        ShowFailure(false);
    });
}

void SdkWindow::HandleNotification(const dui::Notify& n) {
  // A null sender must be ruled out first: the code below compares pointers, and a control the
  // layout lacks would be null as well and match it.
  if (n.type != "click" || !n.sender)
    return;
  dui::Control* c = n.sender;
  if (c == close_btn_) {
    window_->Close(1);
  } else if (c == authorize_option_) {
    OnAuthorizeOptionClick();
  } else if (c == cancel_btn_) {
    // Disabled before Exit, which can wait up to 3 s for the pipeline, so the button does not
    // invite a second click.
    cancel_btn_->SetEnabled(false);
    EventReporter::ReportClick(kCardInstallStart, "cancel_btn");
    Exit();
  } else if (c == install_btn_) {
    install_btn_->SetEnabled(false);
    StartInstall();
  } else if (c == agreement_label_ || c == policy_label_) {
    // Both links share one handler; the argument is true for the agreement and false for the
    // policy.
    OnLegalLinkClick(c == agreement_label_);
  }
}

}  // namespace nimbrel
