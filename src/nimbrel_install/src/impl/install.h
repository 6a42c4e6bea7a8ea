#pragma once
// The staged pipeline: component list, downloads, unpacking, setups and registration. Runs on the
// front end's worker thread; Cancel, Pause and Resume come from other threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/common/data/client_update_info.h"
#include "src/kits/teemo/teemo.h"
#include "src/nimbrel_install/src/global_config/installer_state.h"
#include "src/nimbrel_install/src/global_config/run_outcome.h"
#include "src/nimbrel_install/src/impl/install_deps.h"
#include "src/nimbrel_install/src/impl/install_interface.h"

namespace nimbrel {

// One instance per run: Run executes on the front end's worker thread; Cancel, Pause, Resume,
// state() and outcome() come from other threads.
class Install {
 public:
  // The front end receives notifications while it lives; the pipeline never keeps it alive.
  explicit Install(std::weak_ptr<IInstallNotify> notify, InstallOptions options = {});
  ~Install();
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  // The whole pipeline for the configured action, into the places and with the options of
  // `state`; how it ended.
  RunOutcome Run(const InstallerState& state);
  // The same with the configuration's proposal (runs nobody chose for).
  RunOutcome Run() { return Run(choices_); }
  void Cancel();
  void Pause();
  void Resume();

  InstallState state() const { return static_cast<InstallState>(state_.load()); }
  // Waits until the state is 8, 100 or 101; false on time-out.
  bool WaitForTerminal(std::chrono::milliseconds timeout);
  // The outcome so far (final once the state is terminal); from any thread.
  RunOutcome outcome() const;

  RunOutcome DownloadStage();
  RunOutcome InstallStage();
  RunOutcome BadExit(const std::string& message);
  bool RequestComponentInfo();

  // Download progress entry (percent of the current component, its size and type).
  void OnDownloadProgress(double percent, uint64_t size, int32_t type);
  // Store message (80001) with a status, progress and the two size texts.
  void SendStoreStatus(const std::string& status,
                       float progress,
                       const std::string& completed,
                       const std::string& total);

  // Download and cache.
  bool CheckComponentCache();
  bool Download();
  bool DoDownload(const std::wstring& path, const data::Component& component);
  teemo::Result DownloadWithRetry(const std::wstring& path, const data::Component& component);
  bool SpeedBasedRetryStrategy(int64_t speed, std::atomic<double>& base_percent);

  // Installation.
  bool PreRegistration();
  bool PostRegistration();
  bool ReleaseUnzipTool();
  bool InstallComps();
  bool UnzipComponent(const data::Component& component, const std::wstring& unpack_folder);
  bool ExecuteSetup(const std::wstring& unpack_folder);
  bool Registration();
  void MarkOemCounter();
  // Waits up to about 5 s for every path; sets code 9 for the first missing one.
  bool WaitForFileLanded(const std::vector<std::wstring>& paths);

  const std::vector<data::Component>& components() const { return components_; }
  // Number of components to install; readable from any thread (0 until the list is known).
  size_t component_count() const { return component_count_.load(); }
  std::wstring ArchivePath(const data::Component& component) const;
  std::wstring UnpackFolder(const data::Component& component) const;
  // Refuses a list in which one component's archive is another's archive or lies in an unpack
  // folder (names "x" and "x.7z"): unpacking would remove it.
  bool ComponentPathsApart(const std::vector<data::Component>& components) const;

 private:
  // Consecutive zero-speed reports and the resumes they led to, across components and attempts.
  struct StallState {
    std::atomic<int64_t> last_speed{-1};
    std::atomic<int> stall_count{0};
    std::atomic<int> resume_count{0};
  };

  void SetState(InstallState state) { state_.store(state); }
  void SetTerminalState(InstallState state);
  void Notify(const InstallNotification& n);
  InstallControl control() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return control_;
  }
  // Blocks while paused; the control value that ended the wait (run or cancelled).
  InstallControl WaitWhilePaused();
  // Records a failure: the code, and the detail codes and texts given (from the first slot on).
  void Fail(ExitCode code,
            std::initializer_list<int32_t> detail = {},
            std::initializer_list<std::string> message = {});
  template <typename F>
  void UpdateOutcome(F&& update) {
    std::lock_guard<std::mutex> lock(outcome_mutex_);
    update(outcome_);
  }
  void SetCurrentComponent(const std::string& name);

  void DownloadProgressHandler(int64_t total,
                               int64_t downloaded,
                               const data::Component& c,
                               std::atomic<double>& base_percent);
  void ComponentNotice(size_t index, size_t count, int32_t type);
  void SetCancelledCode() { Fail(kExitCancelled); }

  std::atomic<int32_t> state_{kStateIdle};
  InstallControl control_ = kControlRun;  // guarded by control_mutex_
  std::mutex control_mutex_;
  std::condition_variable control_cv_;
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  std::vector<data::Component> components_;
  std::weak_ptr<IInstallNotify> notify_;
  std::wstring unpack_library_path_;
  // The person's choices; copied in by Run before anything reads them (worker thread).
  InstallerState choices_;
  // The product version the list announced (the configuration's until then).
  std::string main_version_;
  mutable std::mutex outcome_mutex_;
  RunOutcome outcome_;  // guarded by outcome_mutex_
  int64_t start_time_ = 0;
  StallState stall_;
  // The progress throttle's last report; 0 until the first use.
  std::atomic<int64_t> last_progress_{0};
  bool oem_marked_ = false;

  InstallOptions options_;
  uint64_t total_size_ = 0;
  std::atomic<uint64_t> downloaded_size_{0};
  bool list_from_cache_ = false;
  std::atomic<bool> pause_notice_pending_{false};
  std::atomic<size_t> component_count_{0};
  // Digest of the archive that the last DoDownload landed, when its downloader computed one.
  std::optional<std::string> landed_md5_;
  // The last attempt could not write because the disk is full: no retry or fallback can help.
  bool disk_full_ = false;
  std::mutex downloader_mutex_;
  std::shared_ptr<Downloader> downloader_;
  std::shared_ptr<Downloader> GetDownloader();
};

}  // namespace nimbrel
