/*
 * Runs the main installer window from its first card to its exit. The constructor starts the
 * background fetches, Exec opens the window and enters the start card, and StartInstall copies the
 * controls into state_ before it starts the worker. From then on the pipeline's and the store's
 * notifications drive the labels, the progress bar and the moves between cards, with SwitchCard as
 * the place where a move changes the controls and is reported. Completion shows no card of its
 * own: it launches the store if configured and exits. The downloaded pictures are shared with a
 * background task through a locked Carousel that both sides keep alive.
 */
#include "src/nimbrel_install/src/wrapper/install_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/data/client_update_info.h"
#include "src/common/env/disk_checks.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/platform/drives.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr char kLayout[] = "nimbrel_install_ui.xml";
constexpr int kWidth = 664;
constexpr int kHeight = 480;
// The custom card needs 100 more than kHeight; SwitchCard resizes the window on the way in and
// out.
constexpr int kCustomHeight = 580;

// The position in this table is the component type, so the order must not change. Entry 0 also
// serves types outside the table.
const char* const kComponentNames[] = {"Other",         "Pelivo组件",      "虚拟化组件",
                                       "Android子系统", "Mivox小程序组件", "云游戏组件",
                                       "KT小程序组件"};

// Adds a separator only when one is needed: "D:\" and "D:\Games" give "D:\Nimbrel" and
// "D:\Games\Nimbrel". An empty base gets none, so the result is the bare name.
std::wstring JoinWindowsPath(std::wstring base, std::wstring_view name) {
  if (!base.empty() && base.back() != L'\\')
    base += L'\\';
  base += name;
  return base;
}

// Removes the folder, retrying while another process still holds something in it.
bool ResetFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) {
    // At most ten attempts, made back to back without a pause. Only errors that can pass (folder
    // not empty, access denied, busy) are worth another try; a different one ends the loop.
    for (int attempt = 0; attempt < 10; ++attempt) {
      ec.clear();
      std::filesystem::remove_all(dir, ec);
      if (!ec)
        break;
      if (ec.value() != ENOTEMPTY && ec.value() != EACCES && ec.value() != EBUSY)
        break;
    }
  }
  ec.clear();
  // The result depends on this call alone. If old files could not be removed but the folder still
  // exists, that counts as success, which is why the carousel task also removes each target file
  // itself.
  std::filesystem::create_directories(dir, ec);
  return !ec;
}

// The drive is not read-only and a file can be created (and removed) in the folder.
bool CanWriteInto(const std::filesystem::path& dir, wchar_t drive) {
  // A drive with no information is not refused here; the probe file then decides.
  if (auto info = platform::GetDriveInfo(drive); info && info->read_only)
    return false;
  // The process id in the name keeps two installers that test the same folder from using the same
  // probe file.
  const std::filesystem::path probe =
      dir / fmt::format(".nimbrel-write-test-{}", platform::GetCurrentProcessId());
  std::ofstream out(probe, std::ios::binary | std::ios::trunc);
  // The stream buffers the byte, so a failed write may show only after the flush; good() is
  // therefore read after it. The file is closed before the removal because Windows may refuse to
  // delete an open file.
  const bool ok = out.is_open() && (out << 'x') && (out.flush(), out.good());
  out.close();
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return ok;
}

}  // namespace

std::string ComponentDisplayName(std::optional<int32_t> type) {
  // A notification without a type is taken as type 1, while a type outside the table, such as -1
  // or 7, gives "Other".
  const int32_t index = type.value_or(1);
  if (index < 0 || index >= static_cast<int32_t>(std::size(kComponentNames)))
    return kComponentNames[0];
  return kComponentNames[index];
}

// Written by the download thread, read by the UI thread; the thread may outlive the window.
struct InstallWindow::Carousel {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<CarouselRecord> records;
  bool done = false;
};

InstallWindow::InstallWindow(UiDeps deps) : InstallUI(kLayout, std::move(deps)) {
  const GlobalConfig& config = Config();
  StartFeedbackFetch(true);
  carousel_ = std::make_shared<Carousel>();
  carousel_->records = config.carousel.get();
  if (!carousel_->records.empty()) {
    auto state = carousel_;
    // The functions are copied into locals so that the task captures no window pointer; the window
    // may be gone while the downloads still run.
    auto download = deps_.download;
    auto fallback = deps_.fallback_download;
    std::string app = config.app_id.get();
    // The app id comes from the command line: a name that could leave the folder is not used.
    if (app.empty() || !data::IsSafeComponentName(app))
      app = "Nimbrel";
    // The channel and the app name form the folder name, so runs for different apps or channels do
    // not empty each other's pictures.
    const std::wstring folder = JoinWindowsPath(
        base::ProductLocations::Instance().GetTempFolder(base::kTempInstallResources),
        platform::Utf8ToWide(fmt::format("{}_{}", config.channel_id.get(), app)));
    const bool posted = WindowTasks().PostTask([state, download, fallback, folder] {
      std::vector<CarouselRecord> records;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The task works on its own copy, so the lock is not held during the downloads and
        // CarouselImage on the UI thread does not wait for the network.
        records = state->records;
      }
      auto host = platform::ToHostPath(folder);
      // If the path cannot be mapped or the folder cannot be prepared, nothing is downloaded and
      // the records are handed back as they came, with done still set so that a waiter wakes.
      if (host && ResetFolder(*host)) {
        for (size_t i = 0; i < records.size(); ++i) {
          CarouselRecord& r = records[i];
          r.local_path =
              JoinWindowsPath(folder, platform::Utf8ToWide(fmt::format("carousel_{}.png", i)));
          std::error_code ec;
          const auto file = *host / fmt::format("carousel_{}.png", i);
          // Removes a leftover from an earlier run; otherwise the is_regular_file check below
          // could accept an old picture.
          std::filesystem::remove(file, ec);
          bool ok = !net::IsFailure(download(r.url, r.local_path));
          if (!ok)
            ok = !net::IsFailure(fallback(r.url, r.local_path));
          // A download that reports success but leaves no file does not count as ready.
          r.ready = ok && std::filesystem::is_regular_file(file, ec);
        }
      }
      // The finished records and done are published together under the lock, so a reader sees
      // either the list from before the downloads or the complete result.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->records = std::move(records);
      state->done = true;
      state->cv.notify_all();
    });
    if (!posted)
      carousel_->done = true;  // the run is ending: no pictures
  } else {
    carousel_->done = true;
  }
  window_size_ = {kWidth, kHeight};
  // With an app to follow, the installer's own part fills the first 18% of the bar and
  // HandleAppNotify fills the rest; otherwise it fills the whole bar.
  progress_scale_ = state_.install_priority != 0 ? 0.18 : 1.0;
  auto_install_ = config.install_mode == kInstallModeAuto;
}

InstallWindow::~InstallWindow() {
  // The watcher's callback captures this and calls methods of this class, so the thread has to
  // stop before this class's members are destroyed; leaving it to the base destructor would be too
  // late.
  StopStoreWatcher();
}

void InstallWindow::WaitForCarouselForTesting() {
  std::unique_lock<std::mutex> lock(carousel_->mutex);
  carousel_->cv.wait(lock, [&] { return carousel_->done; });
}

// Looks up the controls, fills them from state_ and then lets the support group be announced. Code
// that uses a control tests its pointer first, so the window still works with a layout that lacks
// one.
void InstallWindow::InitLayout() {
  InitCommonControls();
  dui::Window& w = *window_;
  display_card_ = w.Find<dui::Container>("display_card");
  mini_btn_ = w.Find<dui::Button>("mini_btn");
  main_display_card_ = w.Find<dui::Container>("main_display_card");
  main_logo_card_ = w.Find<dui::Container>("main_logo_card");
  app_logo_card_ = w.Find<dui::Container>("app_logo_card");
  app_install_name_label_ = w.Find<dui::Label>("app_install_name_label");
  app_install_tips_label_ = w.Find<dui::Label>("app_install_tips_label");
  installing_display_card_ = w.Find<dui::Container>("installing_display_card");
  for (size_t i = 0; i < carousel_btn_.size(); ++i)
    carousel_btn_[i] = w.Find<dui::Button>(fmt::format("carousel_{}_btn", i));
  expand_btn_ = w.Find<dui::Button>("expand_btn");
  expand_label_ = w.Find<dui::Button>("expand_label");
  custom_install_card_ = w.Find<dui::Container>("custom_install_card");
  install_path_edit_ = w.Find<dui::Edit>("install_path_edit");
  browse_btn_ = w.Find<dui::Button>("browse_btn");
  start_menu_option_ = w.Find<dui::Option>("start_menu_option");
  desktop_link_option_ = w.Find<dui::Option>("desktop_link_option");
  auto_start_option_ = w.Find<dui::Option>("auto_start_option");
  feedback_icon_ = w.Find<dui::Button>("feedback_icon");
  feedback_label_ = w.Find<dui::Button>("feedback_label");
  install_complete_card_ = w.FindControl("install_complete_card");
  complete_btn_ = w.Find<dui::Button>("complete_btn");

  if (auto* tag = w.FindControl("title_tag_label"))
    tag->SetVisible(false);
  if (mini_btn_) {
    dui::Rect p = mini_btn_->padding();
    p.left = 498;
    mini_btn_->SetPadding(p);
  }
  if (auto* tag = w.FindControl("main_logo_tag_label"))
    tag->SetVisible(false);

  if (install_path_edit_)
    install_path_edit_->SetText(platform::WideToUtf8(state_.install_path));
  if (start_menu_option_)
    start_menu_option_->Selected(state_.create_start_menu_link != 0, false);
  if (desktop_link_option_)
    desktop_link_option_->Selected(state_.create_desktop_link != 0, false);
  if (auto_start_option_)
    auto_start_option_->Selected(state_.auto_start_market != 0, false);
  // The label's text is the format template and must be saved before RefreshFeedbackLabel
  // overwrites it; after that the placeholder is gone.
  if (feedback_label_)
    feedback_template_ = feedback_label_->GetText();
  RefreshFeedbackLabel();
  // Comes last because from here on WM_FEEDBACK_READY may be posted, and its handler needs the
  // label and the template. The refresh above shows whatever group is known by now.
  MarkWindowReady();
}

void InstallWindow::EnterStartCard() {
  // The card is set first because both paths below depend on it: StartInstall passes it to
  // SwitchCard as the card being left, and SetInstallButtonEnabled ignores calls on cards other
  // than start and custom.
  SetCurrentCard(kCardInstallStart);
  EventReporter::ReportCardExposures(true, kCardInstallStart, auto_install_, state_);
  if (auto_install_) {
    StartInstall();
    return;
  }
  FillLogoArea();
  // The button starts enabled only if the licence option is already selected; without that option
  // in the layout it stays disabled.
  SetInstallButtonEnabled(authorize_option_ && authorize_option_->IsSelected());
  if (install_start_card_)
    install_start_card_->SetVisible(true);
  if (custom_install_card_)
    custom_install_card_->SetVisible(false);
}

ExitCode InstallWindow::Exec() {
  if (!Open()) {
    // With no window there is nothing to run; the code is recorded first so that JoinWorker can
    // return the run's outcome.
    run_.SetFrontEndCode(kExitFrontEndUnavailable);
    return run_.JoinWorker().code;
  }
  if (base::ProductLocations::Instance().IsInstalled()) {
    NLOG("nimbrel already install");
    // An installed product skips the start card and the modal loop: the completion action, with
    // its optional store launch and Exit, runs directly.
    ShowCompletion();
    return run_.JoinWorker().code;
  }
  EnterStartCard();
  return RunModal();
}

// The app's logo and button style are used for an app install request unless the SDK started it;
// then the product's own look is kept.
bool InstallWindow::AppLook() const {
  const GlobalConfig& config = Config();
  return config.IsAppInstallRequest() && !config.IsStartedBySdk();
}

void InstallWindow::FillLogoArea() {
  const bool app = AppLook();
  if (main_logo_card_)
    main_logo_card_->SetVisible(!app);
  if (app_logo_card_)
    app_logo_card_->SetVisible(app);
  if (app) {
    if (app_install_name_label_)
      app_install_name_label_->SetText(display_name_);
    if (app_install_tips_label_)
      app_install_tips_label_->SetText(
          fmt::format("安装{}，在电脑端使用{}", "Pelivo", display_name_));
  }
}

void InstallWindow::SetInstallButtonEnabled(bool enabled) {
  const std::string& card = current_card();
  // On other cards the call does nothing, so a late change of the licence option cannot restyle
  // the button there.
  if (!install_btn_ || (card != kCardInstallStart && card != kCardCustomInstall))
    return;
  const bool app = AppLook();
  const std::string prefix = app ? "img/main_app_btn_" : "img/main_btn_";
  if (enabled) {
    install_btn_->SetNormalImage(prefix + "normal.png");
    install_btn_->SetHotImage(prefix + "hover.png");
    install_btn_->SetPushedImage(prefix + "hover.png");
    install_btn_->SetTextColor(0xFFFFFFFF);
  } else {
    install_btn_->SetNormalImage(prefix + "disable.png");
    install_btn_->SetHotImage(prefix + "disable.png");
    install_btn_->SetPushedImage(prefix + "disable.png");
    install_btn_->SetTextColor(0xFFA9A9A9);
  }
  if (app)
    install_btn_->SetTextPadding({25, 0, 0, 0});
  install_btn_->SetEnabled(enabled);
}

void InstallWindow::ResizeClient(int height) {
  window_->Resize(kWidth, height);
}

// Each known pair of cards has its own branch; for an unknown pair only the current card's name
// changes. Equal cards return at once, so a second completion, for example from the store watcher
// after app_install_complete, does not run the completion again.
void InstallWindow::SwitchCard(const std::string& from, const std::string& to, bool auto_flag) {
  if (from == to)
    return;
  auto show = [](dui::Control* c, bool visible) {
    if (c)
      c->SetVisible(visible);
  };
  auto expand_images = [this](const char* normal, const char* hover) {
    if (!expand_btn_)
      return;
    expand_btn_->SetNormalImage(normal);
    expand_btn_->SetHotImage(hover);
    expand_btn_->SetPushedImage(hover);
  };
  auto to_main_size = [&] {
    ResizeClient(kHeight);
    if (main_card_)
      main_card_->SetBkImage("img/bkg_main.png");
  };
  auto to_installing = [&] {
    show(main_display_card_, false);
    show(install_start_card_, false);
    show(installing_display_card_, true);
    show(installing_card_, true);
    // Shows picture 0 at once; the timer brings the next one only after a full interval. The timer
    // is tied to installing_card_, and the same control and id must be used to kill it.
    SelectCarouselImage(0);
    if (installing_card_)
      window_->SetTimer(installing_card_, CAROUSEL_TIMER_ID, kCarouselIntervalMs);
  };
  const bool from_start = from == kCardInstallStart;
  const bool from_custom = from == kCardCustomInstall;
  if (from_start && to == kCardCustomInstall) {
    ResizeClient(kCustomHeight);
    if (main_card_)
      main_card_->SetBkImage("img/bkg_custom_install.png");
    expand_images("img/expand_up_btn_normal.png", "img/expand_up_btn_hover.png");
    show(custom_install_card_, true);
    // Only the custom card's exposure is reported. The start card is neither hidden nor reported
    // as left, because the custom card merely extends it.
    EventReporter::ReportCardExposures(true, kCardCustomInstall, legacy_, state_);
  } else if (from_custom && to == kCardInstallStart) {
    to_main_size();
    expand_images("img/expand_down_btn_normal.png", "img/expand_down_btn_hover.png");
    show(install_start_card_, true);
    show(custom_install_card_, false);
    EventReporter::ReportCardLeft(kCardCustomInstall, legacy_, state_, CurrentOutcome());
  } else if ((from_start || from_custom) && to == kCardInstalling) {
    if (from_custom) {
      to_main_size();
      show(custom_install_card_, false);
    }
    to_installing();
    // The start card's exposure is still open even when the install begins on the custom card, so
    // it is ended in both cases; the custom card's is ended only if that card was showing.
    EventReporter::ReportCardLeft(kCardInstallStart, auto_flag, state_, CurrentOutcome());
    if (from_custom)
      EventReporter::ReportCardLeft(kCardCustomInstall, legacy_, state_, CurrentOutcome());
    EventReporter::ReportCardExposures(true, kCardInstalling, legacy_, state_);
  } else if (from == kCardInstalling && to == kCardInstallComplete) {
    if (installing_card_)
      window_->KillTimer(installing_card_, CAROUSEL_TIMER_ID);
    EventReporter::ReportCardLeft(kCardInstalling, legacy_, state_, CurrentOutcome());
    SetCurrentCard(to);
    // ShowCompletion goes on through CompleteAction to Exit, so this branch returns straight away
    // and touches nothing afterwards.
    ShowCompletion();
    return;
  }
  SetCurrentCard(to);
}

void InstallWindow::StartInstall() {
  // The flag is not cleared again in this class, so a second click or call cannot start a second
  // worker.
  if (install_started_)
    return;
  install_started_ = true;
  SwitchCard(current_card(), kCardInstalling, auto_install_);
  // The controls are read before StartWorker so that the run begins with the final choices. A
  // missing path edit leaves the earlier install_path in place, while a missing option counts as
  // off.
  if (install_path_edit_)
    state_.install_path = platform::Utf8ToWide(install_path_edit_->GetText());
  auto selected = [](dui::Option* o) { return o && o->IsSelected() ? 1 : 0; };
  state_.create_desktop_link = selected(desktop_link_option_);
  state_.create_start_menu_link = selected(start_menu_option_);
  state_.auto_start_market = selected(auto_start_option_);
  StartWorker();
  auto flag = [](int on) { return on ? "enable" : "disable"; };
  EventReporter::ReportClick(kCardInstallStart, "install_btn",
                             {{"setup_create_start_menu_link", flag(state_.create_start_menu_link)},
                              {"setup_create_desktop_link", flag(state_.create_desktop_link)},
                              {"setup_auto_start_market", flag(state_.auto_start_market)}});
}

// Downloaded pictures are used all or none: one that is not ready sends every position back to the
// built-in images, so the two sets do not mix. With three ready records, position 3 is out of
// range and gives "img/carousel_3.png"; an empty list falls back in the same way.
std::string InstallWindow::CarouselImage(int n) const {
  std::lock_guard<std::mutex> lock(carousel_->mutex);
  const auto& records = carousel_->records;
  const bool all_ready =
      std::all_of(records.begin(), records.end(), [](const CarouselRecord& r) { return r.ready; });
  if (n >= 0 && static_cast<size_t>(n) < records.size() && all_ready)
    return platform::WideToUtf8(records[n].local_path);
  return fmt::format("img/carousel_{}.png", n);
}

void InstallWindow::SelectCarouselImage(int n) {
  // Wraps into 0 to 3 for negative values too: 4 becomes 0, and -1 becomes 3, where a plain %
  // would give -1.
  n = ((n % 4) + 4) % 4;
  // The old button is dimmed before the new one is lit, so selecting the current picture again
  // leaves its button lit.
  if (auto* previous = carousel_btn_[carousel_index_])
    previous->SetBkImage("img/carousel_disable_btn.png");
  if (auto* next = carousel_btn_[n])
    next->SetBkImage("img/carousel_enable_btn.png");
  if (display_card_)
    display_card_->SetBkImage(CarouselImage(n));
  carousel_index_ = n;
}

// Shared by success, failure and cancel, and harmless to repeat: kStateInstalled and
// kStateFinished may both call it in one run.
void InstallWindow::FinishInstallStage() {
  if (close_btn_) {
    close_btn_->SetVisible(true);
    close_btn_->SetEnabled(true);
  }
  SetInstalling(false);
}

// Replaces the progress text in red and leaves the installing card up, so the user can read it and
// close the window. A full disk is tested first; codes 1, 2 and 6 give the network text and other
// codes the general one.
void InstallWindow::ShowFailure() {
  const RunOutcome run = CurrentOutcome();
  const ExitCode code = run.code;
  const bool network = code == 1 || code == 2 || code == 6;
  if (installing_precent_label_) {
    installing_precent_label_->SetText(code == kExitDiskFull ? kDiskFullText
                                       : network ? "网络下载失败，请检查网络后重新安装"
                                                 : "安装失败，请重试");
    installing_precent_label_->SetTextColor(kFailureTextColor);
  }
  EventReporter::ReportError(run);
}

void InstallWindow::HandleInstallNotify(InstallNotification n) {
  const std::string name = ComponentDisplayName(n.component_type);
  switch (n.state) {
    case kStateDownloading: {
      // A missing progress counts as 0. With a scale of 0.18, a progress of 50 shows as 9.00% and
      // sets the bar to 9; the bar takes the truncated whole number.
      const double pct = n.progress.value_or(0) * progress_scale_;
      if (installing_precent_label_)
        installing_precent_label_->SetText(DownloadingText(pct, name));
      if (installing_progress_)
        installing_progress_->SetValue(static_cast<int>(pct));
      break;
    }
    case kStateListRetrying:
      if (installing_precent_label_)
        installing_precent_label_->SetText(ListRetryText(n.progress.value_or(0)));
      break;
    case kStateInstallStart:
      SetInstalling(true);
      break;
    case kStateInstallingComponent:
      if (installing_precent_label_)
        installing_precent_label_->SetText(fmt::format("正在{}{}，请稍候...", action_verb_, name));
      // Moves the bar to the end of the installer's own part, 18 or 100, even if the last download
      // notification stopped short of it.
      if (installing_progress_)
        installing_progress_->SetValue(static_cast<int>(progress_scale_ * 100));
      break;
    case kStateInstalled:
      FinishInstallStage();
      break;
    case kStateFinished: {
      FinishInstallStage();
      const GlobalConfig& config = Config();
      // For a handed-over app the window stays on the installing card and follows the store's
      // messages. The watcher covers a store that goes away without a final message: it clears the
      // priority and completes.
      if (config.IsAppInstallRequest() && state_.install_priority == 1) {
        deps_.install_and_notify(state_);
        StartStoreWatcher([this] {
          state_.install_priority = 0;
          SwitchCard(current_card(), kCardInstallComplete);
        });
      } else {
        SwitchCard(current_card(), kCardInstallComplete);
      }
      break;
    }
    case kStateFailed:
    case kStateCancelled:
      FinishInstallStage();
      ShowFailure();
      break;
    default:
      break;
  }
}

void InstallWindow::HandleAppNotify(AppStateMessage m) {
  // Only the app this window handed over: the store reports every app it handles.
  if (m.app_id != Config().app_id.get())
    return;
  const std::string name = m.installing_engine ? "虚拟化组件" : display_name_;
  const std::string& s = m.state;
  if (s == "app_downloading") {
    // Maps the store's fraction onto what the installer left of the bar. With a scale of 0.18, 0
    // gives 18, 0.5 gives 0.5 * 82 + 18 = 59, and 1 gives 100, so the bar continues where the
    // component stage ended.
    const double pct =
        ParseAppFraction(m.progress) * (1 - progress_scale_) * 100 + progress_scale_ * 100;
    if (installing_precent_label_)
      installing_precent_label_->SetText(DownloadingText(pct, name));
    if (installing_progress_)
      installing_progress_->SetValue(static_cast<int>(pct));
  } else if (s == "app_download_complete") {
    if (installing_precent_label_)
      installing_precent_label_->SetText(state_.app_type == 1 ? "正在启动虚拟化组件，请稍候..."
                                                              : DownloadingText(100.0, name));
  } else if (s == "app_install_start" || s == "app_installing") {
    if (installing_precent_label_)
      installing_precent_label_->SetText(fmt::format("正在{}{}，请稍候...", action_verb_, name));
  } else if (s == "app_install_complete") {
    SwitchCard(current_card(), kCardInstallComplete);
  } else if (s == "app_download_error" || s == "app_install_error") {
    // An app that failed does not fail the run: the product itself is installed, so the window
    // completes. The priority is cleared first because CompleteAction may pass state_ to
    // launch_market.
    state_.install_priority = 0;
    SwitchCard(current_card(), kCardInstallComplete);
  } else if (s == "app_download_pause" || s == "app_download_removed" ||
             s == "nimbrel_store_exit") {
    // The store ended the app's flow: leave without asking the user.
    Exit();
  }
}

// Reached both from SwitchCard and directly from Exec, so it sets the current card itself instead
// of relying on the caller.
void InstallWindow::ShowCompletion() {
  SetCurrentCard(kCardInstallComplete);
  EventReporter::ReportCardExposures(true, kCardInstallComplete, legacy_, state_);
  ApplyDesktopLinkRule(state_);
  // Legacy completion: no completion card, the complete action follows at once.
  CompleteAction();
}

void InstallWindow::CompleteAction() {
  EventReporter::ReportClick(kCardInstallComplete, "complete_btn", legacy_);
  // A pullup_type of 0 means no launch. The launch comes before Exit because Exit stops the
  // pipeline and closes the window.
  if (Config().pullup_type != 0)
    deps_.launch_market(state_);
  Exit();
}

void InstallWindow::RefreshFeedbackLabel() {
  if (!feedback_label_)
    return;
  const std::string number = feedback_group().group_number;
  // The template comes from the layout and is checked only when it is formatted. "Group {}" with
  // number 123 gives "Group 123"; a malformed template throws and is shown as it is. Formatting
  // from the saved template lets this run again when a new group arrives.
  try {
    feedback_label_->SetText(fmt::format(fmt::runtime(feedback_template_), number));
  } catch (const fmt::format_error&) {
    feedback_label_->SetText(feedback_template_);
  }
}

bool InstallWindow::HandleCustomMessage(uint32_t id, std::any& /*payload*/) {
  if (id != WM_FEEDBACK_READY)
    return false;
  RefreshFeedbackLabel();
  return true;
}

void InstallWindow::OnOptionClick(dui::Option* option) {
  // The click arrives before the option toggles.
  const bool selected = !option->IsSelected();
  if (option == start_menu_option_) {
    state_.create_start_menu_link = selected ? 1 : 0;
  } else if (option == desktop_link_option_) {
    state_.create_desktop_link = selected ? 1 : 0;
    // Marks a choice the user made by clicking; StartInstall reads the same option without setting
    // this. The last branch can only be the auto-start option, since HandleNotification passes
    // just these three.
    state_.desktop_option_touched = true;
  } else {
    state_.auto_start_market = selected ? 1 : 0;
  }
  EventReporter::ReportClick(kCardCustomInstall, option->name(),
                             {{"setup", selected ? "enable" : "disable"}});
}

void InstallWindow::OnFeedbackClick(const std::string& element) {
  deps_.feedback_box(window_.get(), current_card(), CurrentOutcome(), feedback_group());
  EventReporter::ReportClick(kCardInstalling, element);
}

// Timers are handled first and need no sender. A click is matched against the control pointers one
// by one.
void InstallWindow::HandleNotification(const dui::Notify& n) {
  if (n.type == "timer") {
    if (n.timer_id == CAROUSEL_TIMER_ID)
      SelectCarouselImage(carousel_index_ + 1);
    return;
  }
  // A null sender must stop here: it would compare equal to the pointer of any control the layout
  // lacks and trigger that control's action.
  if (n.type != "click" || !n.sender)
    return;
  dui::Control* c = n.sender;
  if (c == close_btn_) {
    window_->Close(1);
  } else if (c == mini_btn_) {
    EventReporter::ReportClick(current_card(), "mini_btn");
    window_->Minimize();
  } else if (c == install_btn_) {
    // Disabled before the install starts so that the button takes no further clicks;
    // install_started_ guards the other ways in.
    install_btn_->SetEnabled(false);
    StartInstall();
  } else if (c == agreement_label_ || c == policy_label_) {
    OnLegalLinkClick(c == agreement_label_);
  } else if (c == expand_btn_ || c == expand_label_) {
    EventReporter::ReportClick(kCardInstallStart, "expand_btn");
    SwitchCard(current_card(),
               current_card() == kCardInstallStart ? kCardCustomInstall : kCardInstallStart);
  } else if (c == browse_btn_) {
    OnClickButtonBrowse();
  } else if (c == complete_btn_) {
    CompleteAction();
  } else if (c == authorize_option_) {
    OnAuthorizeOptionClick();
  } else if (c == start_menu_option_ || c == desktop_link_option_ || c == auto_start_option_) {
    // The cast holds because the pointer has just matched one of the three option members.
    OnOptionClick(static_cast<dui::Option*>(c));
  } else if (c == feedback_icon_ || c == feedback_label_) {
    OnFeedbackClick(c->name());
  } else {
    for (size_t i = 0; i < carousel_btn_.size(); ++i) {
      if (c == carousel_btn_[i])
        SelectCarouselImage(static_cast<int>(i));
    }
  }
}

// The path edit changes only once the folder passes the write and drive checks; cancelling, an
// unusable path or a refusal leaves the earlier path. state_.install_path is not touched here, as
// StartInstall reads it from the edit.
void InstallWindow::OnClickButtonBrowse() {
  EventReporter::ReportClick(kCardCustomInstall, "browse_btn");
  if (!deps_.browse_for_folder)
    return;
  std::optional<std::string> chosen = deps_.browse_for_folder(window_.get());
  if (!chosen || chosen->empty())
    return;
  std::wstring path = platform::Utf8ToWide(*chosen);
  auto host = platform::ToHostPath(path);
  std::error_code ec;
  if (!host)
    return;
  if (!std::filesystem::is_directory(*host, ec)) {
    std::filesystem::create_directories(*host, ec);
    if (ec)
      return;
  }
  // The product gets its own subfolder: "d:\Games" becomes "d:\Games\Nimbrel" with drive D. host
  // still names the chosen folder, so the write test below does not need the subfolder to exist.
  path = JoinWindowsPath(path, L"Nimbrel");
  const wchar_t drive = static_cast<wchar_t>(std::towupper(path[0]));
  const std::string letter = platform::WideToUtf8(std::wstring(1, drive));
  // A folder the install cannot write into would fail only after the whole download.
  if (!CanWriteInto(*host, drive)) {
    ShowMessageBox(kCardInstallPathTip, "安装建议",
                   fmt::format("无法写入{}盘上的该目录，请选择其他目录", letter), "确定", "");
    return;
  }
  if (!env::IsUsbVolume(drive) && env::IsNtfsOrRefs(drive)) {
    if (install_path_edit_)
      install_path_edit_->SetText(platform::WideToUtf8(path));
    const GlobalConfig& config = Config();
    const wchar_t preferred = static_cast<wchar_t>(std::towupper(config.preferred_drive.get()));
    const std::vector<wchar_t> candidates = config.candidate_drives.get();
    const bool candidate = std::any_of(candidates.begin(), candidates.end(), [&](wchar_t d) {
      return std::towupper(d) == static_cast<wint_t>(drive);
    });
    // Advice only, since the path is already accepted. With preferred drive C and candidates C and
    // E, choosing D shows the box and choosing E does not; with no preferred drive it is never
    // shown.
    if (preferred != 0 && preferred != drive && !candidate) {
      ShowMessageBox(
          "install_ssd_tip_card", "安装建议",
          fmt::format("该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}"
                      "盘，以获得更流畅的体验",
                      letter, platform::WideToUtf8(std::wstring(1, preferred))),
          "确定", "");
    }
    return;
  }
  // Reached for a USB volume or a file system other than NTFS or ReFS; the path edit keeps its
  // earlier text.
  ShowMessageBox("removeable_tip_card", "安装建议",
                 fmt::format("该目录所在的{}盘是移动硬盘或者不是 NTFS "
                             "格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS "
                             "格式且为本地硬盘）",
                             letter),
                 "确定", "");
}

}  // namespace nimbrel
