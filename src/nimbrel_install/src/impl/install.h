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
#include "src/nimbrel_install/src/impl/install_interface.h"

namespace oem {
class OemTable;
}

namespace nimbrel {

// Result code of an archive that could not be unpacked (after the codes 0 to 9).
constexpr int32_t kExitUnpackFailed = 10;
// Result code of a stage that failed without a cause code of its own (for example an install-only
// run without a cached component list); a failed run never ends with 0.
constexpr int32_t kExitStageFailed = 11;

class InstallImpl {
 public:
  explicit InstallImpl(std::shared_ptr<IInstallNotify> notify);
  virtual ~InstallImpl();
  virtual int32_t Run() = 0;
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  int32_t state() const { return state_.load(); }
  // Waits until the state is 8, 100 or 101; false on time-out.
  bool WaitForTerminal(std::chrono::milliseconds timeout);

 protected:
  void SetState(int32_t state) { state_.store(state); }
  void SetTerminalState(int32_t state);
  void Notify(const InstallNotification& n);
  int32_t control() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return control_;
  }

  std::atomic<int32_t> state_{0};
  int32_t control_ = 0;  // 0 run, 1 paused, 2 cancelled; guarded by control_mutex_
  std::mutex control_mutex_;
  std::condition_variable control_cv_;
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  std::vector<data::Component> components_;
  std::shared_ptr<IInstallNotify> notify_;
  std::wstring unpack_library_path_;
};

class Install : public InstallImpl {
 public:
  explicit Install(std::shared_ptr<IInstallNotify> notify);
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
  void Registration();
  void MarkOemCounter();

  const std::vector<data::Component>& components() const { return components_; }
  std::wstring ArchivePath(const data::Component& component) const;

  // Tests shorten the fixed waits (retry pause, file-landing rounds).
  static void SetTimeScaleForTesting(double scale);

 private:
  void DownloadProgressHandler(int64_t total,
                               int64_t downloaded,
                               const data::Component& c,
                               std::atomic<double>& base_percent);
  void ComponentNotice(size_t index, size_t count, int32_t type);

  uint64_t total_size_ = 0;
  std::atomic<uint64_t> downloaded_size_{0};
  bool list_from_cache_ = false;
  std::atomic<bool> pause_notice_pending_{false};
  std::unique_ptr<oem::OemTable> cache_table_;
  std::mutex downloader_mutex_;
  std::shared_ptr<teemo::Teemo> downloader_;
  std::shared_ptr<teemo::Teemo> Downloader();
};

// Waits up to about 5 s for every path; sets code 9 for the first missing one.
bool WaitForFileLanded(const std::vector<std::wstring>& paths);

// 100-ns ticks since 1601, like FILETIME.
int64_t NowTicks();

}  // namespace nimbrel
