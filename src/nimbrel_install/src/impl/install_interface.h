#pragma once
// What a pipeline tells its front end, and what the store tells the installer.
#include <cstdint>
#include <optional>
#include <string>

#include "src/common/ipc/messages.h"

namespace nimbrel {

// Pipeline states.
enum InstallState : int32_t {
  kStateIdle = 0,
  kStateRunning = 1,
  kStateDownloadStart = 2,
  kStateDownloading = 3,
  kStateDownloaded = 4,
  kStateInstallStart = 5,
  kStateInstallingComponent = 6,
  kStateInstalled = 7,
  kStateFinished = 8,
  // The component list request failed and is tried again; progress is the attempt's number.
  kStateListRetrying = 9,
  kStateFailed = 100,
  kStateCancelled = 101,
};

// The user control of a running pipeline.
enum InstallControl : int32_t {
  kControlRun = 0,
  kControlPaused = 1,
  kControlCancelled = 2,
};

// Codes of an install control request from the store.
enum InstallCtrlCode : int32_t {
  kCtrlResume = 0,
  kCtrlPause = 1,
  kCtrlStop = 2,
};

struct InstallNotification {
  int32_t state = 0;
  std::optional<int32_t> component_type;
  std::optional<double> progress;
  std::optional<uint64_t> total;
};

struct AppStateMessage {
  std::string app_id;
  std::string state;
  std::string progress;
  std::string completed_size;
  std::string total_size;
  std::string download_speed;
  bool installing_engine = false;
  std::optional<int32_t> app_type;
  std::optional<std::string> engine_name;
};

struct InstallCtrl {
  int32_t code = 0;  // 0 resume, 1 pause, 2 stop
  std::optional<std::string> app_id;
  std::optional<std::string> source;
};

// Both throw nlohmann::json::exception when the data cannot be read.
AppStateMessage ParseAppStateMessage(const ipc::Json& data);
InstallCtrl ParseInstallCtrl(const ipc::Json& data);

// Every front end. The IPC messages reach it through an InstallNotifyRegistration, made once the
// front end is fully built.
class IInstallNotify {
 public:
  IInstallNotify() = default;
  virtual ~IInstallNotify() = default;
  IInstallNotify(const IInstallNotify&) = delete;
  IInstallNotify& operator=(const IInstallNotify&) = delete;

  virtual void OnInstallNotify(InstallNotification notification) = 0;
  virtual void OnAppNotify(AppStateMessage message) = 0;
  virtual void HandleInstallNotify(InstallNotification notification) = 0;
  virtual void HandleAppNotify(AppStateMessage message) = 0;
  virtual void OnUserInstallCtrl(InstallCtrl ctrl) = 0;
};

// Routes messages 50001 and 50002 (and, in download-only runs, the stop-download query) to one
// front end while it lives. The handlers are registered with the IPC layer once per process; a
// message that arrives with no registration alive is dropped. The destructor waits for a
// callback that is running, so the front end may be destroyed right after it.
class InstallNotifyRegistration {
 public:
  explicit InstallNotifyRegistration(IInstallNotify& target);
  ~InstallNotifyRegistration();
  InstallNotifyRegistration(const InstallNotifyRegistration&) = delete;
  InstallNotifyRegistration& operator=(const InstallNotifyRegistration&) = delete;

  // The handlers the IPC layer calls; public so tests can drive them without a channel.
  static bool DispatchAppState(const ipc::Json& data);
  static bool DispatchInstallCtrl(const ipc::Json& data);
  static ipc::Json DispatchStopDownloadQuery(const ipc::Json& request);

 private:
  IInstallNotify* target_;
};

}  // namespace nimbrel
