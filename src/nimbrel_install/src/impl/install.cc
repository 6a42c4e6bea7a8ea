/*
 * Drives an installation from its start to a terminal state. Run executes the download stage, the
 * install stage or both, as install_action asks; a stage that fails leaves through BadExit, which
 * cleans up, reports and sets the terminal state. Cancel, Pause and Resume steer a run from other
 * threads: they change control_ under its mutex first and then act on the downloader. The outcome,
 * the downloader pointer and the terminal state have their own mutexes, and progress reaches the
 * front end through Notify and the store through SendStoreStatus.
 */
#include "src/nimbrel_install/src/impl/install.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cwctype>
#include <future>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/ipc/app_state.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_querier.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/toast/system_toast.h"
#include "src/nimbrel_install/src/tool/client_update_fetcher.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr int64_t kProgressInterval = 5'000'000;  // 0.5 s in 100-ns ticks

}  // namespace

// Blocks until the run has finished, failed or been cancelled, or until the timeout passes. The
// wait goes through the clock from the options, like the other timing here.
bool Install::WaitForTerminal(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  return options_.clock->WaitFor(state_cv_, lock, timeout, [this] {
    int32_t s = state_.load();
    return s == kStateFinished || s == kStateFailed || s == kStateCancelled;
  });
}

void Install::SetTerminalState(InstallState state) {
  {
    // The store is made under the mutex that the waiter holds while it tests the state. Without
    // it, the change could fall between that test and the sleep, and the wake-up would be missed.
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.store(state);
  }
  state_cv_.notify_all();
}

void Install::Notify(const InstallNotification& n) {
  // The listener is held weakly, so one that is already gone is skipped; the locked pointer keeps
  // it alive during the call.
  if (auto notify = notify_.lock())
    notify->OnInstallNotify(n);
}

InstallControl Install::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(control_mutex_);
  // Waits for anything but paused, so a cancel ends the wait just as a resume does. Callers must
  // look at the returned value to tell the two apart.
  control_cv_.wait(lock, [this] { return control_ != kControlPaused; });
  return control_;
}

Install::Install(std::weak_ptr<IInstallNotify> notify, InstallOptions options)
    : notify_(std::move(notify)), options_(WithRealParts(std::move(options))) {
  if (HasConfig()) {
    choices_ = InitialInstallerState(Config());
    main_version_ = Config().nimbrel_main_version.get();
  }
  unpack_library_path_ = platform::JoinWindowsPath(
      base::ProductLocations::Instance().GetTempFolder(base::kTempInstallResources), L"7za.dll");
}

// The pointer is moved out under the lock but released outside it. Releasing waits for the running
// task, whose callbacks call GetDownloader and need the same mutex, so holding it here could
// deadlock.
Install::~Install() {
  std::shared_ptr<Downloader> downloader;
  {
    std::lock_guard<std::mutex> lock(downloader_mutex_);
    downloader = std::move(downloader_);
  }
  downloader.reset();  // stops a running task and waits for it
}

// Hands out a shared pointer, so the downloader stays alive for the caller even if the member is
// emptied meanwhile. The result is null before the first download has created one.
std::shared_ptr<Downloader> Install::GetDownloader() {
  std::lock_guard<std::mutex> lock(downloader_mutex_);
  return downloader_;
}

RunOutcome Install::outcome() const {
  std::lock_guard<std::mutex> lock(outcome_mutex_);
  return outcome_;
}

// Sets the code and overwrites just the leading entries that are given; surplus values are dropped
// and the rest keep what they held. Fail(code, {5}) changes detail[0] and leaves detail[1] to
// detail[3] and the messages alone.
void Install::Fail(ExitCode code,
                   std::initializer_list<int32_t> detail,
                   std::initializer_list<std::string> message) {
  UpdateOutcome([&](RunOutcome& o) {
    o.code = code;
    std::copy(detail.begin(), detail.begin() + std::min(detail.size(), o.detail.size()),
              o.detail.begin());
    std::copy(message.begin(), message.begin() + std::min(message.size(), o.message.size()),
              o.message.begin());
  });
}

void Install::SetCurrentComponent(const std::string& name) {
  UpdateOutcome([&](RunOutcome& o) { o.component = name; });
}

// Runs the stages on the calling thread and returns how they ended. An early return needs no
// further work, because the failing stage has already gone through BadExit.
RunOutcome Install::Run(const InstallerState& state) {
  const GlobalConfig& config = Config();
  // The caller may pass choices_ itself, in which case there is nothing to copy.
  if (&state != &choices_)
    choices_ = state;
  SetState(kStateRunning);
  start_time_ = options_.clock->NowTicks();
  if (config.show_install_tips) {
    ShowToast(fmt::format(L"{}开始下载", L"Pelivo"),
              fmt::format(L"{}将为您在电脑上启动手机软件，请稍候", L"Pelivo"));
  }
  Notify({kStateRunning, {}, {}, {}});
  const int32_t action = config.install_action.get();
  if (action == kActionDownloadAndInstall || action == kActionDownloadOnly) {
    if (RunOutcome r = DownloadStage(); !r.succeeded())
      return r;
  }
  if (action == kActionDownloadAndInstall || action == kActionInstallOnly) {
    if (RunOutcome r = InstallStage(); !r.succeeded())
      return r;
  }
  // The duration is stored before the terminal state is set, so that a thread woken by
  // WaitForTerminal reads a complete outcome.
  UpdateOutcome([&](RunOutcome& o) { o.duration = options_.clock->NowTicks() - start_time_; });
  SetTerminalState(kStateFinished);
  Notify({kStateFinished, {}, {}, {}});
  return outcome();
}

// Gets the component list, then the archives. The state must be set before RequestComponentInfo,
// which chooses its source by it: in this state it may ask the server.
RunOutcome Install::DownloadStage() {
  const GlobalConfig& config = Config();
  SetState(kStateDownloadStart);
  SendStoreStatus("INIT", 0, "", "");
  EventReporter::ReportDownloadStart();
  if (!RequestComponentInfo())
    return BadExit("request compinfo fail");
  NLOG("request compinfo success");
  if (config.install_action == kActionDownloadAndInstall && !config.sdk_product.get().empty()) {
    // A download-only installer of this channel gives way; its answer does not matter.
    auto answer = ipc::IpcQuerier::QueryStopDownload(config.channel_id);
    answer.wait();
  }
  // Download runs only if the cache check misses something, and then fetches just the archives
  // that are absent.
  if (CheckComponentCache() || Download()) {
    NLOG("download success");
    SetState(kStateDownloaded);
    SendStoreStatus("complete", 0, "", "");
    EventReporter::ReportDownloadComplete(outcome());
    return outcome();
  }
  return BadExit("download fail");
}

// Installs in a fixed order: list, first registration, unpack tool, components, remaining
// registration. The tool is released before InstallComps, and the first step that fails ends the
// stage.
RunOutcome Install::InstallStage() {
  const GlobalConfig& config = Config();
  SetState(kStateInstallStart);
  SendStoreStatus("BeginInstall", 0, "", "");
  EventReporter::ReportInstallStart();
  Notify({kStateInstallStart, {}, {}, {}});
  // After a download stage in the same run the list is still in memory and this returns at once.
  // An install-only run has to find it in the channel's cache.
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
  if (!Registration())
    return BadExit("set registration fail");
  // The cached list is deleted only after the last step that can fail, so a failed install leaves
  // it for another try.
  if (list_from_cache_)
    options_.list_source->DeleteCache(config.channel_id);
  MarkOemCounter();
  SetState(kStateInstalled);
  SendStoreStatus("Installed", 0, "", "");
  EventReporter::ReportInstallComplete(outcome());
  Notify({kStateInstalled, {}, {}, {}});
  return outcome();
}

// The common end of a failed or cancelled stage. It removes the product's registry tree from both
// hives, completes the outcome, and then tells the store, telemetry and the front end.
RunOutcome Install::BadExit(const std::string& message) {
  NLOG("{}", message);
  const std::wstring& root = base::ProductLocations::Instance().root_key();
  base::DeleteRegTree(platform::Hive::kLocalMachine, root);
  base::DeleteRegTree(platform::Hive::kCurrentUser, root);
  UpdateOutcome([&](RunOutcome& o) {
    // A step that called Fail has already given a precise code, which is kept; the general code
    // fills in for steps that gave none.
    if (o.code == kExitSuccess)
      o.code = kExitStageFailed;
    o.duration = options_.clock->NowTicks() - start_time_;
  });
  const RunOutcome ended = outcome();
  // Read before the terminal state replaces it, since both the report and the store status depend
  // on how far the run had come.
  const InstallState before = state();
  if (ended.code == kExitCancelled) {
    SendStoreStatus("removed", 0, "", "");
    EventReporter::ReportInstallCancelled(before, ended);
    SetTerminalState(kStateCancelled);
    Notify({kStateCancelled, {}, {}, {}});
  } else {
    // Relies on the order of the InstallState values: those below kStateInstallStart count as
    // download failures.
    SendStoreStatus(before < kStateInstallStart ? "error" : "InstallError", 0, "", "");
    EventReporter::ReportInstallFailed(before, ended);
    SetTerminalState(kStateFailed);
    Notify({kStateFailed, {}, {}, {}});
  }
  return ended;
}

// Fills components_, the main version and the total size once per object; later calls return at
// once. In the download state the channel's cache is tried first when an SDK product is set, then
// the server. In the install state the cache is the only source, so without an SDK product there
// is no list and the call fails.
bool Install::RequestComponentInfo() {
  if (!components_.empty())
    return true;
  const GlobalConfig& config = Config();
  const bool has_sdk = !config.sdk_product.get().empty();
  ComponentListSource& source = *options_.list_source;
  std::optional<data::ClientUpdateInfo> info;
  if (state() == kStateDownloadStart) {
    if (has_sdk)
      info = source.ReadCache(config.channel_id);
    if (!info) {
      ComponentListAnswer answer = source.Request([this](int attempt) {
        Notify({kStateListRetrying, {}, static_cast<double>(attempt), {}});
      });
      if (!answer.info)
        UpdateOutcome([&](RunOutcome& o) { o = answer.failure; });
      info = std::move(answer.info);
    }
    if (has_sdk && info)
      source.WriteCache(config.channel_id, *info);
  } else if (state() == kStateInstallStart && has_sdk) {
    info = source.ReadCache(config.channel_id);
    if (info)
      list_from_cache_ = true;
  }
  if (!info)
    return false;
  main_version_ = info->version;
  std::vector<data::Component> kept =
      config.full_install
          ? info->components
          : FilterComponents(info->components, config.engine_type, config.client_type);
  // Checked before components_ is assigned, so a refused list is not kept and cannot satisfy the
  // early return above.
  if (!ComponentPathsApart(kept)) {
    Fail(kExitListUnusable);
    return false;
  }
  components_ = std::move(kept);
  component_count_.store(components_.size());
  total_size_ = 0;
  for (const data::Component& c : components_)
    total_size_ += c.size;
  return true;
}

// Cancelling is final: Pause and Resume return early once it is set. The flag is written before
// the downloader is stopped, so the retry loop already sees it when its task ends.
void Install::Cancel() {
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    control_ = kControlCancelled;
  }
  control_cv_.notify_all();
  auto downloader = GetDownloader();
  if (downloader && downloader->GetRunState() != teemo::RunState::kIdle)
    downloader->Stop();
}

void Install::Pause() {
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (control_ == kControlCancelled)
      return;
    // Set before the downloader pauses, so that the zero speed which follows is taken as a pause
    // and not as a stall.
    control_ = kControlPaused;
  }
  auto downloader = GetDownloader();
  if (downloader && downloader->GetRunState() == teemo::RunState::kRunning)
    downloader->Pause();
  // Leaves the paused status to the next progress callback that finds the downloader paused.
  pause_notice_pending_.store(true);
}

void Install::Resume() {
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (control_ == kControlCancelled)
      return;
    control_ = kControlRun;
  }
  control_cv_.notify_all();
  auto downloader = GetDownloader();
  if (downloader && downloader->GetRunState() == teemo::RunState::kPaused)
    downloader->Resume();
}

// Turns one archive's percentage into progress over all of them, at most once per half second.
// With 300 bytes finished, 50 percent of a 200-byte archive and a total of 1000, done is 400: the
// store gets the fraction 0.4 and the front end 40.0.
void Install::OnDownloadProgress(double percent, uint64_t size, int32_t type) {
  const int64_t now = options_.clock->NowTicks();
  int64_t last = last_progress_.load();
  if (last == 0) {
    // The first call is measured from the first use of the clock.
    last_progress_.compare_exchange_strong(last, now);
    return;
  }
  if (now - last < kProgressInterval)
    return;
  // Progress may come from several threads at once. The one whose exchange succeeds sends the
  // report, and the others drop theirs.
  if (!last_progress_.compare_exchange_strong(last, now))
    return;  // another call took this slot
  double done =
      percent / 100.0 * static_cast<double>(size) + static_cast<double>(downloaded_size_.load());
  // A list whose sizes add up to zero would otherwise divide by zero.
  double fraction = total_size_ ? done / static_cast<double>(total_size_) : 0.0;
  SetState(kStateDownloading);
  SendStoreStatus("active", static_cast<float>(fraction),
                  std::to_string(static_cast<uint64_t>(done)), std::to_string(total_size_));
  Notify({kStateDownloading, type, fraction * 100.0, {}});
}

// The index counts from zero and the notice already includes the current component: index 1 of 4
// gives 50.0.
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
  const GlobalConfig& config = Config();
  ipc::InstallProgressRecord record;
  // A download-only run has no app of its own to name, so its record goes under a name made from
  // the SDK product.
  record.pkgname = config.install_action == kActionDownloadOnly
                       ? fmt::format("com.pcplvsdk.install.{}", config.sdk_product.get())
                       : config.app_id.get();
  record.actual_pkgname = "";
  // Zero is sent as an empty text, meaning no percentage; 0.4 becomes 0.400000.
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
  options_.store_sink(record);
}

std::wstring Install::ArchivePath(const data::Component& c) const {
  return platform::JoinWindowsPath(choices_.component_dir, platform::Utf8ToWide(c.name + ".7z"));
}

std::wstring Install::UnpackFolder(const data::Component& c) const {
  return platform::JoinWindowsPath(platform::JoinWindowsPath(choices_.data_path, L"Component"),
                                   platform::Utf8ToWide(c.name));
}

// Refuses a list in which one component's archive would be the same file as another's, or would
// lie in the folder another unpacks to, where the two could overwrite each other. Both orders of a
// pair are compared, so it does not matter which comes first.
bool Install::ComponentPathsApart(const std::vector<data::Component>& components) const {
  // Windows paths ignore case, so names that differ only in case must compare equal. Trailing
  // separators go because inside expects the separator right after the folder's text.
  auto lower = [](const std::wstring& path) {
    std::wstring out = path;
    for (wchar_t& ch : out)
      ch = static_cast<wchar_t>(std::towlower(ch));
    while (!out.empty() && (out.back() == L'\\' || out.back() == L'/'))
      out.pop_back();
    return out;
  };
  // The separator test keeps a shared prefix from counting as containment: C:\c\abc.7z begins with
  // C:\c\ab but does not lie in it.
  auto inside = [](const std::wstring& path, const std::wstring& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            (path[folder.size()] == L'\\' || path[folder.size()] == L'/'));
  };
  for (const data::Component& a : components) {
    const std::wstring archive = lower(ArchivePath(a));
    for (const data::Component& b : components) {
      // Compares addresses, not names, so an entry skips only itself and a duplicated name is
      // still refused.
      if (&a == &b)
        continue;
      if (archive == lower(ArchivePath(b)) || inside(archive, lower(UnpackFolder(b)))) {
        NLOG("component list refused, {} and {} share a path", a.name, b.name);
        return false;
      }
    }
  }
  return true;
}

}  // namespace nimbrel
