/*
 * Drives the installer window: it loads the layout, turns clicks, timers and close requests into
 * actions on the run, and supplies default services where the caller gave none. Notices from the
 * pipeline and the store are posted to the window's mailbox and handled in the hook that
 * CreateWindow installs. Open creates the window and lays it out; RunModal then blocks until it
 * closes and joins the worker for the exit code. Exit may come from another thread, so it stops
 * the pipeline at once and leaves the window to its own thread. The feedback fetch and the store
 * watcher run in the background and reach the window through a poster.
 */
#include "src/nimbrel_install/src/wrapper/install_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "src/common/base/deployment.h"
#include "src/common/base/desktop_integration.h"
#include "src/common/base/logger.h"
#include "src/common/net/http_client.h"
#include "src/common/net/net_limits.h"
#include "src/common/net/win_http.h"
#include "src/kits/dui/folder_picker.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/tool/launch_market.h"
#include "src/nimbrel_install/src/wrapper/installer_skin.h"
#include "src/nimbrel_install/src/wrapper/tiny_message_box.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

// No picture of ours comes near these.
constexpr uint64_t kMaxImageBytes = 8u << 20;
// Counted from the start of each download, so a fallback attempt gets 30 s of its own.
constexpr std::chrono::seconds kImageTimeLimit{30};

}  // namespace

// Shared with the fetch thread, which may outlive the window: it only writes the group here and
// posts through the window's mailbox (a no-op once the window is gone).
struct InstallUI::FeedbackState {
  // Guards the members below; cv is signalled when either flag is set.
  std::mutex mutex;
  std::condition_variable cv;
  data::FeedbackGroup group;
  bool window_ready = false;
  bool gone = false;
};

// Always two decimals: 42.5 is shown as 42.50%.
std::string DownloadingText(double pct, const std::string& name) {
  return fmt::format("{:.2f}% 正在下载{}，请稍候...", pct, name);
}

// Attempt 1 is the first try, not a retry, so attempt 3 is shown as retry 2.
std::string ListRetryText(double attempt) {
  return fmt::format("正在连接服务器，第{}次重试，请稍候...", static_cast<int>(attempt) - 1);
}

// Reads the number at the start of the text and ignores what follows: "0.5x" gives 0.5, "1.7"
// gives 1, "-3" gives 0. Empty text, a leading space or a value too large for a double gives 0.
double ParseAppFraction(const std::string& text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "nan" and "inf". A NaN would pass through clamp unchanged, and infinity
  // would become 1, so both are turned into 0 here.
  if (ec != std::errc() || ptr == text.data() || !std::isfinite(value))
    return 0;
  return std::clamp(value, 0.0, 1.0);
}

// Works on a copy and fills only the empty callables, so a replacement given by the caller is kept
// and the window code can call these without checking. Other members, such as host and
// store_poll_interval, pass through untouched.
UiDeps UiDeps::WithDefaults() const {
  UiDeps d = *this;
  if (!d.fetch_feedback_group)
    d.fetch_feedback_group = [] { return data::FetchFeedbackGroup(""); };
  if (!d.message_box)
    d.message_box = ShowTinyMessageBox;
  if (!d.feedback_box)
    d.feedback_box = ShowFeedbackTipBox;
  if (!d.shell_open)
    d.shell_open = [](const std::wstring& target) { base::ShellOpenFile(target, L"", false); };
  // Pictures for the window (carousel, app icon): a server that sends without end or trickles
  // just above the stall floor gets a bounded share of the disk and of the person's time.
  if (!d.download)
    d.download = [](const std::string& url, const std::wstring& path) {
      // Has to be a named local: the limit holds while this object lives, and that must span the
      // download.
      net::ScopedRequestDeadline deadline(std::chrono::steady_clock::now() + kImageTimeLimit);
      return net::HttpDownload(url, path, {kMaxImageBytes, false});
    };
  if (!d.fallback_download)
    d.fallback_download = [](const std::string& url, const std::wstring& path) {
      net::ScopedRequestDeadline deadline(std::chrono::steady_clock::now() + kImageTimeLimit);
      return net::WinHttpDownload(url, path, nullptr, std::nullopt, {kMaxImageBytes, false});
    };
  if (!d.browse_for_folder)
    d.browse_for_folder = [](dui::Window* owner) { return dui::BrowseForFolder(owner, ""); };
  if (!d.store_running)
    d.store_running = [] {
      for (const platform::ProcessEntry& p : platform::SnapshotProcesses()) {
        if (p.pid != 0 && platform::EqualsIgnoreCase(p.exe_name, L"NimbrelStore.exe"))
          return true;
      }
      return false;
    };
  if (!d.launch_market)
    d.launch_market = LaunchMarket;
  if (!d.install_and_notify)
    d.install_and_notify = InstallAndNotify;
  return d;
}

// Must be constructed on the thread that will run the window, because Exit later compares against
// the thread id taken here. Without a skin window_ stays null and CreateWindow returns false.
InstallUI::InstallUI(std::string layout, UiDeps deps)
    : deps_(deps.WithDefaults()),
      display_name_(UiDisplayName()),
      layout_(std::move(layout)),
      ui_thread_(std::this_thread::get_id()),
      feedback_(std::make_shared<FeedbackState>()) {
  // Stands until a fetch replaces it, so a message box opened early still has a group to show.
  feedback_->group = data::DefaultFeedbackGroup();
  if (auto skin = InstallerSkin())
    window_ = std::make_unique<dui::Window>(skin);
}

InstallUI::~InstallUI() {
  // The watcher goes first: its thread uses deps_ and the watcher members of this object.
  StopStoreWatcher();
  {
    std::lock_guard<std::mutex> lock(feedback_->mutex);
    // Set under the mutex so that a fetch task cannot test the flag, miss the signal and then
    // sleep on.
    feedback_->gone = true;
  }
  feedback_->cv.notify_all();
  // The pipeline may still report while it ends: nothing it calls may reach a dead window.
  run_.JoinWorker();
}

bool InstallUI::CreateWindow(int width, int height) {
  if (!window_ || !window_->Load(layout_))
    return false;
  // The hooks are in place before Create, so nothing raised while the window is being created is
  // missed.
  window_->SetNotifyHook([this](const dui::Notify& n) { OnNotify(n); });
  window_->SetCloseHook([this](int result) { return OnCloseRequest(result); });
  window_->SetMessageHook([this](uint32_t id, std::any& payload) {
    // The pointer form of any_cast gives null on a payload of another type, so such a message is
    // dropped rather than throwing. Ids not known here go to HandleCustomMessage and are logged if
    // that declines them.
    if (id == WM_INSTALL_NOTIFY) {
      if (auto* n = std::any_cast<InstallNotification>(&payload))
        HandleInstallNotify(*n);
    } else if (id == WM_APP_NOTIFY) {
      if (auto* m = std::any_cast<AppStateMessage>(&payload))
        HandleAppNotify(std::move(*m));
    } else if (!HandleCustomMessage(id, payload)) {
      NLOG("unhandled window message {}", id);
    }
  });
  window_->SetDisplayLostHook([this] { OnDisplayLost(); });
  window_->SetClassName(window_class_);
  if (!window_->Create(nullptr, display_name_, deps_.host))
    return false;
  window_->SetIcon("ICON", 101);
  window_->Resize(width, height);
  window_->CenterWindow();
  return true;
}

bool InstallUI::Open() {
  if (!CreateWindow(window_size_.cx, window_size_.cy)) {
    NLOG("{} window create fail", window_class_);
    return false;
  }
  InitLayout();
  return true;
}

// Stops short of the modal loop, so a test can drive the start card itself.
bool InstallUI::InitForTesting() {
  if (!Open())
    return false;
  EnterStartCard();
  return true;
}

// Looks the controls up by their layout names, so the layout must be loaded first. A layout may
// lack some of them, hence the null checks where they are used.
void InstallUI::InitCommonControls() {
  dui::Window& w = *window_;
  main_card_ = w.Find<dui::Container>("main_card");
  install_btn_ = w.Find<dui::Button>("install_btn");
  close_btn_ = w.Find<dui::Button>("close_btn");
  install_start_card_ = w.Find<dui::Container>("install_start_card");
  authorize_option_ = w.Find<dui::Option>("authorize_option");
  agreement_label_ = w.Find<dui::Button>("agreement_label");
  policy_label_ = w.Find<dui::Button>("policy_label");
  installing_card_ = w.Find<dui::Container>("installing_card");
  installing_precent_label_ = w.Find<dui::Label>("installing_precent_label");
  installing_progress_ = w.Find<dui::Progress>("installing_progress");
  if (Config().auto_authorize != 0) {
    if (authorize_option_)
      authorize_option_->Selected(true, false);
    SetInstallButtonEnabled(true);
  }
}

// The task captures copies and never this, so it can finish after the window object is gone. With
// post_when_ready it occupies its runner until MarkWindowReady or the destructor releases it.
void InstallUI::StartFeedbackFetch(bool post_when_ready) {
  auto state = feedback_;
  auto fetch = deps_.fetch_feedback_group;
  dui::Poster poster = window_ ? window_->poster() : dui::Poster();
  WindowTasks().PostTask([state, fetch, poster, post_when_ready] {
    // Fetched without the lock, so feedback_group() on the window's thread does not wait for the
    // network.
    data::FeedbackGroup group = fetch();
    std::unique_lock<std::mutex> lock(state->mutex);
    state->group = std::move(group);
    if (!post_when_ready)
      return;
    // The group is stored before the wait, so the handler of the message finds it. The post
    // happens with the lock held: the destructor needs the same lock to set gone, so the window
    // cannot go between the check and the post.
    state->cv.wait(lock, [&] { return state->window_ready || state->gone; });
    if (!state->gone)
      poster.PostMessage(WM_FEEDBACK_READY);
  });
}

base::TaskRunner& WindowTasks() {
  static base::TaskRunner* tasks = new base::TaskRunner();  // outlives a task left at exit
  return *tasks;
}

void InstallUI::MarkWindowReady() {
  {
    std::lock_guard<std::mutex> lock(feedback_->mutex);
    feedback_->window_ready = true;
  }
  feedback_->cv.notify_all();
}

// Returns a copy, since the fetch thread may replace the group at any moment.
data::FeedbackGroup InstallUI::feedback_group() const {
  std::lock_guard<std::mutex> lock(feedback_->mutex);
  return feedback_->group;
}

void InstallUI::OnInstallNotify(InstallNotification notification) {
  // Only queues the notice, so the handler runs from the message hook and not on the caller's
  // stack. A failed post is logged and not retried.
  if (!window_ || !window_->PostMessage(WM_INSTALL_NOTIFY, std::move(notification)))
    NLOG("install notification lost");
}

void InstallUI::OnAppNotify(AppStateMessage message) {
  if (!window_ || !window_->PostMessage(WM_APP_NOTIFY, std::move(message)))
    NLOG("app notification lost");
}

void InstallUI::Exit() {
  if (!window_ || OnUiThread()) {
    ExitOnUiThread();
    return;
  }
  // A stop from the store (IPC thread): stop the pipeline here, the window on its own thread.
  InstallWrapper::Exit();
  // This runs InstallWrapper::Exit a second time, so that call has to tolerate being repeated.
  window_->PostTask([this] { ExitOnUiThread(); });
}

void InstallUI::ExitOnUiThread() {
  // Hidden first, because stopping the pipeline can take a while and the window would stand frozen
  // meanwhile.
  if (window_)
    window_->Show(false);
  InstallWrapper::Exit();
  // Comes after the wrapper's Exit: OnCloseRequest lets a close through unasked only once exiting
  // is set.
  if (window_)
    window_->Close(1);
  // The start card's exposure began with the auto-install flag; its end carries the same one.
  EventReporter::ReportCardLeft(current_card_,
                                current_card_ == kCardInstallStart ? auto_install_ : legacy_,
                                state_, CurrentOutcome());
}

void InstallUI::OnDisplayLost() {
  // Nobody can see or answer the window any more: the run stops as a stop from the user would,
  // and a run that had not finished says why it ended.
  NLOG("display lost, the installer window ends");
  InstallWrapper::Exit();
  // JoinWorker uses this code only if the pipeline did not fail on its own, and a front-end code
  // set earlier stays. On the complete card none is set, so the finished run keeps its result.
  if (current_card_ != kCardInstallComplete)
    run_.SetFrontEndCode(kExitFrontEndUnavailable);
}

// Hides the close button while installing, but not for ever: the first call that turns it on
// starts a timer, and OnNotify brings the button back when it fires. Later calls do not restart or
// extend it.
void InstallUI::SetInstalling(bool on) {
  if (close_btn_) {
    close_btn_->SetVisible(!on);
    close_btn_->SetEnabled(!on);
  }
  installing_ = on;
  if (on && !close_timer_started_ && close_btn_) {
    close_timer_started_ = true;
    const size_t count = install() ? install()->component_count() : 0;
    // 20 s per component and at least one share: three components give 60000 ms, none or no
    // pipeline gives 20000 ms.
    const uint32_t interval = static_cast<uint32_t>(20000 * std::max<size_t>(count, 1));
    window_->SetTimer(close_btn_, CLOSE_TIMER_ID, interval);
  }
}

bool InstallUI::OnCloseRequest(int /*result*/) {
  // A close that Exit asked for always proceeds: Exit has already hidden the window and stopped
  // the pipeline, and swallowing it would leave a hidden window holding the installer's mutex.
  if (exiting())
    return true;
  if (installing_)
    return false;
  EventReporter::ReportClick(current_card_, "close_btn");
  // On a yes, ConfirmQuit has already called Exit, whose Close may come back into this hook;
  // exiting is set by then, so it passes the first check and the question is not asked twice.
  if (!ConfirmQuit())
    return false;
  return true;
}

bool InstallUI::ConfirmQuit() {
  const std::string name = state_.install_priority != 0 ? display_name_ : "Pelivo";
  const int answer = ShowMessageBox(kCardQuitInstall, "退出安装",
                                    fmt::format("确定要退出安装{}程序吗？", name), "退出", "取消");
  if (answer != kBoxConfirm)
    return false;
  Exit();
  return true;
}

int InstallUI::ShowMessageBox(const std::string& card,
                              const std::string& title,
                              const std::string& text,
                              const std::string& confirm,
                              const std::string& cancel) {
  return deps_.message_box(window_.get(), card, current_card_, CurrentOutcome(), title, text,
                           feedback_group(), confirm, cancel);
}

void InstallUI::OnNotify(const dui::Notify& notify) {
  HandleNotification(notify);
  if (notify.type == "timer" && notify.timer_id == CLOSE_TIMER_ID && notify.sender == close_btn_) {
    close_btn_->SetVisible(true);
    close_btn_->SetEnabled(true);
    // Clearing the flag makes OnCloseRequest ask for confirmation instead of refusing. The
    // pipeline itself runs on.
    installing_ = false;
    window_->KillTimer(close_btn_, CLOSE_TIMER_ID);
  }
}

ExitCode InstallUI::RunModal() {
  window_->BringToFront();
  window_->ShowModal();
  // Has to precede JoinWorker, which settles the outcome once and ignores codes set later. If the
  // display was lost before, that code came first and stays.
  if (!install_started_)
    run_.SetFrontEndCode(kExitCancelled);
  return run_.JoinWorker().code;
}

// Calls on_gone once, through the window's poster, when the store is no longer running, and then
// ends. The first look comes after a full poll interval. Needs an existing window.
void InstallUI::StartStoreWatcher(std::function<void()> on_gone) {
  // Assigning to a std::thread that is still joinable ends the process, so an earlier watcher is
  // joined first.
  StopStoreWatcher();
  {
    std::lock_guard<std::mutex> lock(watcher_mutex_);
    watcher_stop_ = false;
  }
  dui::Poster poster = window_->poster();
  watcher_ = std::thread([this, poster, on_gone = std::move(on_gone)] {
    std::unique_lock<std::mutex> lock(watcher_mutex_);
    while (!watcher_stop_) {
      if (watcher_cv_.wait_for(lock, deps_.store_poll_interval, [this] { return watcher_stop_; }))
        return;
      // Listing processes can be slow; without the lock held, StopStoreWatcher can set its flag
      // meanwhile.
      lock.unlock();
      const bool running = deps_.store_running();
      lock.lock();
      if (!running) {
        poster.PostTask(on_gone);
        return;
      }
    }
  });
}

void InstallUI::StopStoreWatcher() {
  {
    std::lock_guard<std::mutex> lock(watcher_mutex_);
    watcher_stop_ = true;
  }
  watcher_cv_.notify_all();
  // Joined outside the lock, which the watcher needs in order to wake and leave. A thread joining
  // itself would deadlock, hence the id check. Does nothing when no watcher was started.
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id())
    watcher_.join();
}

void InstallUI::OnAuthorizeOptionClick() {
  // The click arrives before the option toggles.
  const bool selected = !(authorize_option_ && authorize_option_->IsSelected());
  state_.authorized = selected;
  SetInstallButtonEnabled(selected);
  EventReporter::ReportClick(kCardInstallStart, "authorize_option",
                             {{"setup", selected ? "enable" : "disable"}});
}

// Both links are reported under the same control name; the flag only picks which address is
// opened.
void InstallUI::OnLegalLinkClick(bool agreement) {
  EventReporter::ReportClick(kCardInstallStart, "terms_label");
  const base::Deployment& d = base::GetDeployment();
  deps_.shell_open(platform::Utf8ToWide(agreement ? d.user_agreement_url : d.privacy_policy_url));
}

}  // namespace nimbrel
