// Download stage: cache check, downloads with retries and stall handling, the fallback request
// and verification.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "src/common/base/logger.h"
#include "src/common/base/md5.h"
#include "src/nimbrel_install/src/impl/install.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr int kMaxAttempts = 15;
constexpr int kStallReportsBeforeResume = 31;
// Resumes allowed before the attempt is stopped and started anew. With no byte arriving at all,
// the restart comes in the fourth round of 31 counted reports, after 124 of them.
constexpr int kResumesBeforeRestart = 3;

// Adds to an atomic double with a compare-and-swap loop. A failed exchange reloads old, so the
// next try adds delta to the current value and a concurrent change is not lost.
void AddPercent(std::atomic<double>& value, double delta) {
  double old = value.load();
  while (!value.compare_exchange_weak(old, old + delta)) {
  }
}

}  // namespace

// True when every archive is already on disk with the listed digest. The loop goes on after a miss
// so that later stale archives are deleted too. Download depends on that: it takes an archive that
// exists as finished, without hashing it.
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
  {
    // Created on first use, under the mutex, because Cancel, Pause and Resume reach the same
    // pointer through GetDownloader.
    std::lock_guard<std::mutex> lock(downloader_mutex_);
    if (!downloader_) {
      downloader_ = options_.make_downloader();
      unsigned hw = std::thread::hardware_concurrency();
      // A count of 0 means the system does not know, which gives 1 thread; 8 gives 8; 128 is above
      // the limit and takes the library's default.
      int threads = hw < 1 ? 1 : hw > 100 ? teemo::kDefaultThreadCount : static_cast<int>(hw);
      downloader_->SetThreadCount(threads);
    }
  }
  for (const data::Component& c : components_) {
    NLOG("start download {}", c.name);
    SetCurrentComponent(c.name);
    std::wstring path = ArchivePath(c);
    if (platform::PathExists(path)) {
      // Reported before the size is added: OnDownloadProgress adds downloaded_size_ to this
      // archive's share, so the other order would count the archive twice.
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
      // The first detail records whether a file was there to hash (1) or not (0).
      Fail(kExitMd5Mismatch, {platform::PathExists(path) ? 1 : 0}, {c.url, md5});
      return false;
    }
    downloaded_size_ += c.size;
    NLOG("download success {}", c.name);
  }
  std::string total = std::to_string(total_size_);
  SendStoreStatus("active", 100.0f, total, total);
  SetCurrentComponent(std::string());
  return true;
}

// Fetches one archive: first through the retrying downloader, then, unless the run was stopped or
// the disk is full, through the fallback request. The caller still compares the digest, so true
// here does not mean that the content is right.
bool Install::DoDownload(const std::wstring& path, const data::Component& c) {
  // Both belong to a single archive. A digest left from the previous one would be compared with
  // this one's and fail it.
  landed_md5_.reset();
  disk_full_ = false;
  // Holds a pause that came between two archives, before a new transfer starts.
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
    Fail(kExitDiskFull, {static_cast<int32_t>(r)});
    if (auto host = platform::ToHostPath(path))
      teemo::RemovePartialFiles(host->string());
    return false;
  }
  if (r != teemo::Result::kSuccess) {
    // Recorded before the fallback runs, so that when both ways fail the outcome keeps this code
    // and the first way's result, with the fallback's error and HTTP status added in detail[1] and
    // detail[2].
    Fail(kExitDownloadFailed, {static_cast<int32_t>(r)});
    NLOG("curl download error, code: {}", static_cast<int32_t>(r));
    if (platform::PathExists(path))
      platform::RemoveFileW(path);
    landed_md5_.reset();  // the fallback computes none
    net::HttpResponse w = options_.fallback_download(
        c.url, path, [this, &c](double percent) { OnDownloadProgress(percent, c.size, c.type); },
        c.size);
    if (w.http_code > 399 || w.error_code != 0) {
      UpdateOutcome([&w](RunOutcome& o) {
        o.detail[1] = w.error_code;
        o.detail[2] = w.http_code;
      });
      NLOG("winhttp download error, httpcode {}, errorcode {}", w.http_code, w.error_code);
      // Both ways failed: nothing of this archive stays on disk.
      if (auto host = platform::ToHostPath(path))
        teemo::RemovePartialFiles(host->string());
      return false;
    }
  }
  // The fallback landed it: the failed first way is not the run's outcome.
  UpdateOutcome([](RunOutcome& o) {
    o.code = kExitSuccess;
    o.detail[0] = 0;
  });
  return WaitForFileLanded({path});
}

// Repeats the transfer up to kMaxAttempts times. The percentage offset and the restart flag live
// here, outside the loop, because the callbacks of each attempt refer to them; task.wait() keeps
// them alive while an attempt runs.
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
    // Another attempt would not free any space, so this result leaves the loop at once and
    // DoDownload skips the fallback as well.
    if (result == teemo::Result::kFileWriteFailed && outcome.file_error == ENOSPC) {
      disk_full_ = true;
      return result;
    }
    // A stop has two sources. With restart set, the stall strategy stopped the task itself and the
    // loop goes on; without it the stop came from outside, such as Cancel, and ends the download.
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

// Called with each speed report; true asks for a restart of the attempt. A report counts as a
// stall when it and the one before are both zero, so the first zero after movement does not count.
// After 31 counted reports the downloader is paused and resumed, and once three such resumes are
// used up it is stopped instead.
bool Install::SpeedBasedRetryStrategy(int64_t speed, std::atomic<double>& base_percent) {
  if (control() == kControlPaused) {
    // The user paused: zero speed is expected and must neither count as a stall nor lead to a
    // resume or a restart behind the user's back.
    stall_.stall_count = 0;
    stall_.last_speed = speed;
    return false;
  }
  if (speed != 0 || speed != stall_.last_speed.load()) {
    stall_.stall_count = 0;
  } else {
    int count = ++stall_.stall_count;
    // Moves the shown percentage on by one point for every five stalled reports, so a full round
    // of 31 adds six.
    if (count % 5 == 0)
      AddPercent(base_percent, 1.0);
    if (count >= kStallReportsBeforeResume) {
      int resumes = ++stall_.resume_count;
      auto downloader = GetDownloader();
      if (resumes > kResumesBeforeRestart) {
        NLOG("restart teemo");
        if (downloader)
          downloader->Stop();
        stall_.stall_count = 0;
        stall_.resume_count = 0;
        stall_.last_speed = speed;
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
      stall_.stall_count = 0;
    }
  }
  stall_.last_speed = speed;
  return false;
}

void Install::DownloadProgressHandler(int64_t total,
                                      int64_t downloaded,
                                      const data::Component& c,
                                      std::atomic<double>& base_percent) {
  // The destructor empties the pointer before it waits for the task, so a late callback can find
  // none.
  auto downloader = GetDownloader();
  if (!downloader)
    return;
  teemo::RunState run_state = downloader->GetRunState();
  if (run_state == teemo::RunState::kRunning) {
    double d =
        total > 0 ? static_cast<double>(downloaded) * 100.0 / static_cast<double>(total) : 0.0;
    // The offset from stalls is added while the sum stays within 98. With an offset of 6, a real
    // 50 shows as 56; a real 95 would give 101, so 95 itself is shown.
    double percent = base_percent.load() + d;
    if (percent > 98.0)
      percent = d;
    // The exchange clears the flag, so one pause sends one paused status however many callbacks
    // arrive meanwhile.
    OnDownloadProgress(percent, c.size, c.type);
  } else if (run_state == teemo::RunState::kPaused && pause_notice_pending_.exchange(false)) {
    SendStoreStatus("paused", 0, "", "");
  }
}

}  // namespace nimbrel
