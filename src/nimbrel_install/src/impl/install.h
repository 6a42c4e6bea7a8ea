#pragma once
// The staged pipeline: component list, downloads, unpacking, setups and registration. Runs on the
// front end's worker thread; Cancel, Pause and Resume come from other threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/common/data/client_update_info.h"
#include "src/kits/teemo/teemo.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/nimbrel_install/src/impl/install_deps.h"
#include "src/nimbrel_install/src/impl/install_interface.h"

namespace nimbrel {

class InstallImpl {
 public:
  explicit InstallImpl(std::weak_ptr<IInstallNotify> notify);
  virtual ~InstallImpl();
  virtual int32_t Run() = 0;
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  InstallState state() const { return static_cast<InstallState>(state_.load()); }
  // Waits until the state is 8, 100 or 101; false on time-out.
  bool WaitForTerminal(std::chrono::milliseconds timeout);

 protected:
  void SetState(InstallState state) { state_.store(state); }
  void SetTerminalState(InstallState state);
  void Notify(const InstallNotification& n);
  InstallControl control() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return control_;
  }
  // Blocks while paused; the control value that ended the wait (run or cancelled).
  InstallControl WaitWhilePaused();

  std::atomic<int32_t> state_{kStateIdle};
  InstallControl control_ = kControlRun;  // guarded by control_mutex_
  std::mutex control_mutex_;
  std::condition_variable control_cv_;
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  std::vector<data::Component> components_;
  std::weak_ptr<IInstallNotify> notify_;
  std::wstring unpack_library_path_;
};

class Install : public InstallImpl {
 public:
  // The front end receives notifications while it lives; the pipeline never keeps it alive.
  explicit Install(std::weak_ptr<IInstallNotify> notify, InstallOptions options = {});
  ~Install() override;

  int32_t Run() override;
  void Cancel() override;
  void Pause() override;
  void Resume() override;

  int32_t DownloadStage();
  int32_t InstallStage();
  int32_t BadExit(const std::string& message);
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

  // The stall counters and the progress throttle live for the whole process; tests start over.
  static void ResetProcessStateForTesting();

 private:
  void DownloadProgressHandler(int64_t total,
                               int64_t downloaded,
                               const data::Component& c,
                               std::atomic<double>& base_percent);
  void ComponentNotice(size_t index, size_t count, int32_t type);
  // Marks the run cancelled unless a stop time-out already decided its code.
  void SetCancelledCode();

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

namespace internal {
// Clears the process-wide stall counters of the download stage.
void ResetStallState();
}  // namespace internal

}  // namespace nimbrel
