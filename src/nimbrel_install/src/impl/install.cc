#include "src/nimbrel_install/src/impl/install.h"

#include <fmt/format.h>

#include <future>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/data/config_table.h"
#include "src/common/data/install_state_table.h"
#include "src/common/ipc/app_state.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_querier.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/tool/client_update_fetcher.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr int64_t kProgressInterval = 5'000'000;  // 0.5 s in 100-ns ticks
std::atomic<int64_t> g_last_progress{0};
std::once_flag g_progress_clock_once;

}  // namespace

int64_t NowTicks() {
  using namespace std::chrono;
  constexpr int64_t kEpochDelta = 116444736000000000LL;  // 1601 -> 1970 in ticks
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 +
         kEpochDelta;
}

InstallImpl::InstallImpl(std::shared_ptr<IInstallNotify> notify) : notify_(std::move(notify)) {
  unpack_library_path_ = platform::JoinWindowsPath(
      base::ProductLocations::Instance().GetTempFolder(base::kTempInstallResources), L"7za.dll");
}

InstallImpl::~InstallImpl() = default;

bool InstallImpl::WaitForTerminal(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  return state_cv_.wait_for(lock, timeout, [this] {
    int32_t s = state_.load();
    return s == kStateFinished || s == kStateFailed || s == kStateCancelled;
  });
}

void InstallImpl::SetTerminalState(int32_t state) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.store(state);
  }
  state_cv_.notify_all();
}

void InstallImpl::Notify(const InstallNotification& n) {
  if (notify_)
    notify_->OnInstallNotify(n);
}

Install::Install(std::shared_ptr<IInstallNotify> notify)
    : InstallImpl(std::move(notify)), cache_table_(std::make_unique<oem::OemTable>()) {}

Install::~Install() {
  std::shared_ptr<teemo::Teemo> downloader;
  {
    std::lock_guard<std::mutex> lock(downloader_mutex_);
    downloader = std::move(downloader_);
  }
  downloader.reset();  // stops a running task and waits for it
}

std::shared_ptr<teemo::Teemo> Install::Downloader() {
  std::lock_guard<std::mutex> lock(downloader_mutex_);
  return downloader_;
}

int32_t Install::Run() {
  GlobalConfig& config = Config();
  SetState(kStateRunning);
  config.start_time = NowTicks();
  if (config.show_install_tips) {
    NLOG("install tips toast: no desktop notifications in this build");
  }
  Notify({kStateRunning, {}, {}, {}});
  switch (config.install_action.get()) {
    case 0: {
      if (int32_t r = DownloadStage())
        return r;
      if (int32_t r = InstallStage())
        return r;
      break;
    }
    case 1:
      if (int32_t r = DownloadStage())
        return r;
      break;
    case 2:
      if (int32_t r = InstallStage())
        return r;
      break;
    default:
      break;
  }
  config.duration = NowTicks() - config.start_time.get();
  SetTerminalState(kStateFinished);
  Notify({kStateFinished, {}, {}, {}});
  return 0;
}

int32_t Install::DownloadStage() {
  GlobalConfig& config = Config();
  SetState(kStateDownloadStart);
  SendStoreStatus("INIT", 0, "", "");
  EventReporter::ReportDownloadStart();
  if (!RequestComponentInfo())
    return BadExit("request compinfo fail");
  NLOG("request compinfo success");
  if (config.install_action == 0 && !config.sdk_product.get().empty()) {
    // A download-only installer of this channel gives way; its answer does not matter.
    auto answer = ipc::IpcQuerier::QueryStopDownload(config.channel_id);
    answer.wait();
  }
  if (CheckComponentCache() || Download()) {
    NLOG("download success");
    SetState(kStateDownloaded);
    SendStoreStatus("complete", 0, "", "");
    EventReporter::ReportDownloadComplete();
    return 0;
  }
  return BadExit("download fail");
}

int32_t Install::InstallStage() {
  GlobalConfig& config = Config();
  SetState(kStateInstallStart);
  SendStoreStatus("BeginInstall", 0, "", "");
  EventReporter::ReportInstallStart();
  Notify({kStateInstallStart, {}, {}, {}});
  if (!RequestComponentInfo())
    return BadExit("request compinfo fail");
  if (!PreRegistration())
    return BadExit("set pre registery fail");
  NLOG("set pre registery success");
  if (!ReleaseUnzipTool())
    return BadExit("release 7za fail");
  if (!InstallComps())
    return BadExit("install comps fail");
  NLOG("install comps success");
  if (!PostRegistration())
    return BadExit("set post registery fail");
  NLOG("set post registery success");
  Registration();
  if (list_from_cache_)
    cache_table_->DeleteClientUpdateInfo(config.channel_id);
  MarkOemCounter();
  SetState(kStateInstalled);
  SendStoreStatus("Installed", 0, "", "");
  EventReporter::ReportInstallComplete();
  Notify({kStateInstalled, {}, {}, {}});
  return 0;
}

int32_t Install::BadExit(const std::string& message) {
  NLOG("{}", message);
  GlobalConfig& config = Config();
  if (config.exit_code == 0)
    config.exit_code = kExitStageFailed;
  const std::wstring& root = base::ProductLocations::Instance().root_key();
  base::DeleteRegTree(platform::Hive::kLocalMachine, root);
  base::DeleteRegTree(platform::Hive::kCurrentUser, root);
  config.duration = NowTicks() - config.start_time.get();
  const int32_t before = state();
  if (config.exit_code == 102) {
    SendStoreStatus("removed", 0, "", "");
    EventReporter::ReportInstallCancelled(before);
    SetTerminalState(kStateCancelled);
    Notify({kStateCancelled, {}, {}, {}});
  } else {
    SendStoreStatus(before < kStateInstallStart ? "error" : "InstallError", 0, "", "");
    EventReporter::ReportInstallFailed(before);
    SetTerminalState(kStateFailed);
    Notify({kStateFailed, {}, {}, {}});
  }
  return config.exit_code;
}

bool Install::RequestComponentInfo() {
  if (!components_.empty())
    return true;
  GlobalConfig& config = Config();
  const bool has_sdk = !config.sdk_product.get().empty();
  std::optional<data::ClientUpdateInfo> info;
  if (state() == kStateDownloadStart) {
    if (has_sdk)
      info = cache_table_->GetClientUpdateInfo(config.channel_id);
    if (!info)
      info = RequestClientUpdateInfo();
    if (has_sdk && info)
      cache_table_->SetClientUpdateInfo(config.channel_id, *info);
  } else if (state() == kStateInstallStart && has_sdk) {
    info = cache_table_->GetClientUpdateInfo(config.channel_id);
    if (info)
      list_from_cache_ = true;
  }
  if (!info)
    return false;
  config.nimbrel_main_version = info->version;
  components_ = config.full_install
                    ? info->components
                    : FilterComponents(info->components, config.engine_type, config.client_type);
  total_size_ = 0;
  for (const data::Component& c : components_)
    total_size_ += c.size;
  return true;
}

void Install::Cancel() {
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control_ = 2;
  }
  control_cv_.notify_all();
  auto downloader = Downloader();
  if (downloader && downloader->GetRunState() != teemo::RunState::kIdle)
    downloader->Stop();
}

void Install::Pause() {
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control_ = 1;
  }
  auto downloader = Downloader();
  if (downloader && downloader->GetRunState() == teemo::RunState::kRunning)
    downloader->Pause();
  pause_notice_pending_.store(true);
}

void Install::Resume() {
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control_ = 0;
  }
  control_cv_.notify_all();
  auto downloader = Downloader();
  if (downloader && downloader->GetRunState() == teemo::RunState::kPaused)
    downloader->Resume();
}

void Install::OnDownloadProgress(double percent, uint64_t size, int32_t type) {
  std::call_once(g_progress_clock_once, [] { g_last_progress.store(NowTicks()); });
  int64_t now = NowTicks();
  int64_t last = g_last_progress.load();
  if (now - last < kProgressInterval)
    return;
  if (!g_last_progress.compare_exchange_strong(last, now))
    return;  // another call took this slot
  double done =
      percent / 100.0 * static_cast<double>(size) + static_cast<double>(downloaded_size_.load());
  double fraction = total_size_ ? done / static_cast<double>(total_size_) : 0.0;
  SetState(kStateDownloading);
  SendStoreStatus("active", static_cast<float>(fraction),
                  std::to_string(static_cast<uint64_t>(done)), std::to_string(total_size_));
  Notify({kStateDownloading, type, fraction * 100.0, {}});
}

void Install::ComponentNotice(size_t index, size_t count, int32_t type) {
  SetState(kStateInstallingComponent);
  SendStoreStatus("Installing", 0, "", "");
  Notify({kStateInstallingComponent, type,
          static_cast<double>(index + 1) / static_cast<double>(count) * 100.0, count});
}

void Install::SendStoreStatus(const std::string& status,
                              float progress,
                              const std::string& completed,
                              const std::string& total) {
  GlobalConfig& config = Config();
  ipc::InstallProgressRecord record;
  record.pkgname = config.install_action == 1
                       ? fmt::format("com.pcplvsdk.install.{}", config.sdk_product.get())
                       : config.app_id.get();
  record.actual_pkgname = "";
  record.percent = progress != 0 ? fmt::format("{:f}", progress) : "";
  record.status = status;
  record.completed_length = completed;
  record.total_length = total;
  record.download_speed = "";
  record.engine_progress = false;
  record.game_type = 0;
  record.installing_market = true;
  record.source = config.sdk_product.get();
  record.notify_source = 2;
  record.recommend_id = config.rid.get();
  ipc::ForwardProgress(record, [](const std::string& package, const std::string& json) {
    data::InstallStateTable().SaveInstallState(package, json);
  });
}

std::wstring Install::ArchivePath(const data::Component& c) const {
  return platform::JoinWindowsPath(Config().component_dir.get(),
                                   platform::Utf8ToWide(c.name + ".7z"));
}

}  // namespace nimbrel
