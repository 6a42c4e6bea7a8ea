// Download stage: cache check, downloads with retries and stall handling, the fallback request
// and verification.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "src/common/base/logger.h"
#include "src/common/base/md5.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/impl/install.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr int kMaxAttempts = 15;
constexpr int kStallReportsBeforeResume = 31;
constexpr int kResumesBeforeRestart = 3;

// Stall state shared by every component and attempt of the process.
struct StallState {
  std::atomic<int64_t> last_speed{-1};
  std::atomic<int> stall_count{0};
  std::atomic<int> resume_count{0};
};
StallState g_stall;

void AddPercent(std::atomic<double>& value, double delta) {
  double old = value.load();
  while (!value.compare_exchange_weak(old, old + delta)) {
  }
}

}  // namespace

namespace internal {
void ResetStallState() {
  g_stall.last_speed = -1;
  g_stall.stall_count = 0;
  g_stall.resume_count = 0;
}
}  // namespace internal

bool Install::CheckComponentCache() {
  bool all = true;
  for (const data::Component& c : components_) {
    std::wstring path = ArchivePath(c);
    auto host = platform::ToHostPath(path);
    std::error_code ec;
    if (!host || !std::filesystem::exists(*host, ec)) {
      all = false;
      continue;
    }
    std::string md5 = options_.file_md5(path);
    if (!base::Md5Equals(md5, c.md5)) {
      std::filesystem::remove(*host, ec);
      all = false;
      continue;
    }
    NLOG("{} already download md5 {}", c.name + ".7z", md5);
  }
  return all;
}

bool Install::Download() {
  GlobalConfig& config = Config();
  {
    std::lock_guard<std::mutex> lock(downloader_mutex_);
    if (!downloader_) {
      downloader_ = options_.make_downloader();
      unsigned hw = std::thread::hardware_concurrency();
      int threads = hw < 1 ? 1 : hw > 100 ? teemo::kDefaultThreadCount : static_cast<int>(hw);
      downloader_->SetThreadCount(threads);
    }
  }
  for (const data::Component& c : components_) {
    NLOG("start download {}", c.name);
    config.current_component = c.name;
    std::wstring path = ArchivePath(c);
    if (platform::PathExists(path)) {
      OnDownloadProgress(100.0, c.size, c.type);
      downloaded_size_ += c.size;
      continue;
    }
    if (!DoDownload(path, c))
      return false;
    // The downloader hashed the slices as they landed; reading the archive again would double
    // the CPU time of a large install.
    std::string md5 = landed_md5_ ? *landed_md5_ : options_.file_md5(path);
    if (!base::Md5Equals(md5, c.md5)) {
      NLOG("compare md5 fail, local md5 {}, expect md5 {}", md5, c.md5);
      config.exit_code = kExitMd5Mismatch;
      config.detail_code[0] = platform::PathExists(path) ? 1 : 0;
      config.error_message[0] = c.url;
      config.error_message[1] = md5;
      return false;
    }
    downloaded_size_ += c.size;
    NLOG("download success {}", c.name);
  }
  std::string total = std::to_string(total_size_);
  SendStoreStatus("active", 100.0f, total, total);
  config.current_component = std::string();
  return true;
}

bool Install::DoDownload(const std::wstring& path, const data::Component& c) {
  GlobalConfig& config = Config();
  landed_md5_.reset();
  disk_full_ = false;
  if (WaitWhilePaused() == kControlCancelled) {
    SetCancelledCode();
    return false;
  }
  teemo::Result r = DownloadWithRetry(path, c);
  if (r == teemo::Result::kStopped) {
    SetCancelledCode();
    return false;
  }
  if (r != teemo::Result::kSuccess && disk_full_) {
    // The second way would meet the same full disk; what was written is given back.
    NLOG("download {} fail, disk full", c.name);
    config.exit_code = kExitDiskFull;
    config.detail_code[0] = static_cast<int32_t>(r);
    if (auto host = platform::ToHostPath(path))
      teemo::RemovePartialFiles(host->string());
    return false;
  }
  if (r != teemo::Result::kSuccess) {
    config.exit_code = kExitDownloadFailed;
    config.detail_code[0] = static_cast<int32_t>(r);
    NLOG("curl download error, code: {}", static_cast<int32_t>(r));
    if (platform::PathExists(path))
      platform::RemoveFileW(path);
    landed_md5_.reset();  // the fallback computes none
    net::HttpResponse w = options_.fallback_download(
        c.url, path, [this, &c](double percent) { OnDownloadProgress(percent, c.size, c.type); },
        c.size);
    if (w.http_code > 399 || w.error_code != 0) {
      config.detail_code[1] = w.error_code;
      config.detail_code[2] = w.http_code;
      NLOG("winhttp download error, httpcode {}, errorcode {}", w.http_code, w.error_code);
      // Both ways failed: nothing of this archive stays on disk.
      if (auto host = platform::ToHostPath(path))
        teemo::RemovePartialFiles(host->string());
      return false;
    }
  }
  config.exit_code = kExitSuccess;
  config.detail_code[0] = 0;
  return WaitForFileLanded({path});
}

teemo::Result Install::DownloadWithRetry(const std::wstring& path, const data::Component& c) {
  std::atomic<double> base_percent{0.0};
  std::atomic<bool> restart{false};
  auto downloader = GetDownloader();
  auto host = platform::ToHostPath(path);
  const std::string target = host ? host->string() : std::string();
  if (host) {
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
  }
  // The list announces the archive's size; a server that sends more is not sending it.
  downloader->SetMaxFileSize(
      static_cast<int64_t>(std::min<uint64_t>(c.size, std::numeric_limits<int64_t>::max())));
  for (int attempt = 1;; ++attempt) {
    teemo::Task task = downloader->Start(
        c.url, target, [](teemo::Result) {},
        [this, &c, &base_percent](int64_t total, int64_t downloaded) {
          DownloadProgressHandler(total, downloaded, c, base_percent);
        },
        [this, &base_percent, &restart](int64_t speed) {
          if (SpeedBasedRetryStrategy(speed, base_percent))
            restart.store(true);
        });
    task.wait();
    const teemo::Outcome& outcome = task.get();
    const teemo::Result result = outcome.result;
    NLOG("download {} times, result {}\n", attempt, static_cast<int32_t>(result));
    if (result == teemo::Result::kSuccess) {
      landed_md5_ = outcome.md5;
      return result;
    }
    if (result == teemo::Result::kFileWriteFailed && outcome.file_error == ENOSPC) {
      disk_full_ = true;
      return result;
    }
    if (result == teemo::Result::kStopped && !restart.load())
      return result;
    restart.store(false);
    downloader->Stop();
    options_.clock->Sleep(std::chrono::seconds(2));
    if (attempt == kMaxAttempts)
      return result;
    // A paused run starts no new attempt until it is resumed; a cancel ends it.
    if (WaitWhilePaused() == kControlCancelled)
      return teemo::Result::kStopped;
  }
}

bool Install::SpeedBasedRetryStrategy(int64_t speed, std::atomic<double>& base_percent) {
  if (control() == kControlPaused) {
    // The user paused: zero speed is expected and must neither count as a stall nor lead to a
    // resume or a restart behind the user's back.
    g_stall.stall_count = 0;
    g_stall.last_speed = speed;
    return false;
  }
  if (speed != 0 || speed != g_stall.last_speed.load()) {
    g_stall.stall_count = 0;
  } else {
    int count = ++g_stall.stall_count;
    if (count % 5 == 0)
      AddPercent(base_percent, 1.0);
    if (count >= kStallReportsBeforeResume) {
      int resumes = ++g_stall.resume_count;
      auto downloader = GetDownloader();
      if (resumes > kResumesBeforeRestart) {
        NLOG("restart teemo");
        if (downloader)
          downloader->Stop();
        g_stall.stall_count = 0;
        g_stall.resume_count = 0;
        g_stall.last_speed = speed;
        return true;
      }
      NLOG("resume teemo {} times", resumes);
      if (downloader)
        downloader->Pause();
      options_.clock->Sleep(std::chrono::seconds(1));
      {
        // A user pause that came during the second wins: the downloader stays paused.
        std::lock_guard<std::mutex> lock(control_mutex_);
        if (downloader && control_ == kControlRun)
          downloader->Resume();
      }
      g_stall.stall_count = 0;
    }
  }
  g_stall.last_speed = speed;
  return false;
}

void Install::DownloadProgressHandler(int64_t total,
                                      int64_t downloaded,
                                      const data::Component& c,
                                      std::atomic<double>& base_percent) {
  auto downloader = GetDownloader();
  if (!downloader)
    return;
  teemo::RunState run_state = downloader->GetRunState();
  if (run_state == teemo::RunState::kRunning) {
    double d =
        total > 0 ? static_cast<double>(downloaded) * 100.0 / static_cast<double>(total) : 0.0;
    double percent = base_percent.load() + d;
    if (percent > 98.0)
      percent = d;
    OnDownloadProgress(percent, c.size, c.type);
  } else if (run_state == teemo::RunState::kPaused && pause_notice_pending_.exchange(false)) {
    SendStoreStatus("paused", 0, "", "");
  }
}

}  // namespace nimbrel
