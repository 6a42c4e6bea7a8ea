#pragma once
// The base of the installer's windows: a skinned window joined with the front-end wrapper. It
// owns what both windows share: the common controls, the current card, the support group, the
// close protection while installing, the quit question, the licence option, the legal links and
// the hand-over of notifications from other threads to the UI thread.
#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "src/common/base/task_runner.h"
#include "src/common/data/server_data_fetcher.h"
#include "src/common/net/http_response.h"
#include "src/kits/dui/window.h"
#include "src/nimbrel_install/src/wrapper/install_wrapper.h"

namespace nimbrel {

// Messages that bring work onto the UI thread (the values the product has always used).
inline constexpr uint32_t WM_INSTALL_NOTIFY = 0x0400 + 16;
inline constexpr uint32_t WM_APP_NOTIFY = 0x0400 + 17;
inline constexpr uint32_t WM_FEEDBACK_READY = 0x0400 + 18;
inline constexpr uint32_t CLOSE_TIMER_ID = 101010;
// The colour of a failure text on the installing card.
inline constexpr uint32_t kFailureTextColor = 0xFFFF0055;
// "正在连接服务器，第{}次重试，请稍候..." for the list request's attempt (2 is the first retry).
std::string ListRetryText(double attempt);
// The failure text when the download folder's disk is full.
inline constexpr char kDiskFullText[] = "磁盘空间不足，请清理磁盘后重新安装";
// The box that refuses a chosen folder the install cannot write into.
inline constexpr char kCardInstallPathTip[] = "install_path_tip_card";

// "{:.2f}% 正在下载{}，请稍候..."
std::string DownloadingText(double pct, const std::string& name);
// The store's progress text as a fraction in [0, 1]; unreadable or non-finite text is 0.
double ParseAppFraction(const std::string& text);

// The fetches a window starts (carousel pictures, support group). They may outlive the window, so
// the process owns them: the end of the run waits for them, bounded.
base::TaskRunner& WindowTasks();

// What the windows take from the machine and the network; tests replace single members.
struct UiDeps {
  using MessageBoxFn = std::function<int(dui::Window* owner,
                                         const std::string& card,
                                         const std::string& source_card,
                                         const RunOutcome& run,
                                         const std::string& title,
                                         const std::string& text,
                                         const data::FeedbackGroup& group,
                                         const std::string& confirm,
                                         const std::string& cancel)>;
  using FeedbackBoxFn = std::function<int(dui::Window* owner,
                                          const std::string& source_card,
                                          const RunOutcome& run,
                                          const data::FeedbackGroup& group)>;
  using DownloadFn =
      std::function<net::HttpResponse(const std::string& url, const std::wstring& path)>;

  dui::HostKind host = dui::HostKind::kAuto;
  std::function<data::FeedbackGroup()> fetch_feedback_group;
  MessageBoxFn message_box;
  FeedbackBoxFn feedback_box;
  // Opens a legal page or link (Windows path or URL) the way the shell does.
  std::function<void(const std::wstring& target)> shell_open;
  // The carousel pictures: the first download path, and the second one tried after a failure.
  DownloadFn download;
  DownloadFn fallback_download;
  // The shell's folder picker; nothing when the user cancels.
  std::function<std::optional<std::string>(dui::Window* owner)> browse_for_folder;
  // Whether the store's process is running, and how often the store watcher looks.
  std::function<bool()> store_running;
  std::chrono::milliseconds store_poll_interval{5000};
  // Launches the store at the end (the configured chooser) and for the app hand-over.
  std::function<void(const InstallerState& state)> launch_market;
  std::function<bool(const InstallerState& state)> install_and_notify;

  // The real machine and network for every member left empty.
  UiDeps WithDefaults() const;
};

class InstallUI : public InstallWrapper {
 public:
  InstallUI(std::string layout, UiDeps deps);
  ~InstallUI() override;

  // Install task thread and IPC thread: copy and post, never touch controls.
  void OnInstallNotify(InstallNotification notification) override;
  void OnAppNotify(AppStateMessage message) override;
  // Hide, stop the pipeline (waiting as the wrapper does), close with 1, end the card's
  // exposure. From another thread it is carried out on the UI thread.
  void Exit() override;

  void SetInstalling(bool on);
  bool ConfirmQuit();

  // Tests: the window as Exec leaves it before its loop, without the loop.
  bool InitForTesting();

  dui::Window& window() { return *window_; }
  const std::string& current_card() const { return current_card_; }
  bool installing() const { return installing_; }
  data::FeedbackGroup feedback_group() const;

 protected:
  // Supplied by the derived windows.
  virtual void SetInstallButtonEnabled(bool enabled) = 0;
  // Messages other than the pipeline's and the store's notifications; true when the message was
  // one of the window's own.
  virtual bool HandleCustomMessage(uint32_t /*id*/, std::any& /*payload*/) { return false; }
  virtual void HandleNotification(const dui::Notify& notify) = 0;

  // Supplied by the derived windows: the layout set-up after the window exists, and the first
  // card (or the install at once).
  virtual void InitLayout() = 0;
  virtual void EnterStartCard() = 0;

  // Loads the layout, creates the window (owner none) and sets it up; false (logged) when the
  // skin or a display is missing.
  bool Open();
  bool CreateWindow(int width, int height);
  // Looks up the common controls and applies auto-authorize; the first step of each window's
  // layout set-up.
  void InitCommonControls();
  // Starts the support-group fetch; with post_when_ready the result is announced with
  // WM_FEEDBACK_READY once MarkWindowReady has run.
  void StartFeedbackFetch(bool post_when_ready);
  void MarkWindowReady();
  void SetCurrentCard(std::string card) { current_card_ = std::move(card); }
  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }

  // Brings the window forward and runs it until it closes; the run's exit code (leaving before
  // anything was started is the user's cancel).
  ExitCode RunModal();

  // While the window follows an app the store installs: looks for the store's process every
  // poll interval and, once it is gone, runs on_gone on the UI thread (once).
  void StartStoreWatcher(std::function<void()> on_gone);
  void StopStoreWatcher();

  void OnAuthorizeOptionClick();
  void OnLegalLinkClick(bool agreement);
  // A modal message box owned by this window, with its support group.
  int ShowMessageBox(const std::string& card,
                     const std::string& title,
                     const std::string& text,
                     const std::string& confirm,
                     const std::string& cancel);

  UiDeps deps_;
  std::unique_ptr<dui::Window> window_;
  std::string display_name_;
  std::string action_verb_ = "安装";
  double progress_scale_ = 1.0;  // F
  bool auto_install_ = false;
  bool legacy_ = true;
  bool install_started_ = false;
  // Other programs find the window by its class (a second installer brings this one forward).
  std::string window_class_ = "nimbrel_install";
  dui::Size window_size_{664, 480};

  dui::Container* main_card_ = nullptr;
  dui::Button* install_btn_ = nullptr;
  dui::Button* close_btn_ = nullptr;
  dui::Container* install_start_card_ = nullptr;
  dui::Option* authorize_option_ = nullptr;
  dui::Button* agreement_label_ = nullptr;
  dui::Button* policy_label_ = nullptr;
  dui::Container* installing_card_ = nullptr;
  dui::Label* installing_precent_label_ = nullptr;
  dui::Progress* installing_progress_ = nullptr;

 private:
  struct FeedbackState;

  bool OnCloseRequest(int result);
  void OnNotify(const dui::Notify& notify);
  void ExitOnUiThread();
  void OnDisplayLost();

  std::string layout_;
  std::thread::id ui_thread_;
  std::string current_card_;
  bool installing_ = false;
  bool close_timer_started_ = false;
  std::shared_ptr<FeedbackState> feedback_;

  std::mutex watcher_mutex_;
  std::condition_variable watcher_cv_;
  bool watcher_stop_ = false;
  std::thread watcher_;
};

}  // namespace nimbrel
