// teemo: a multi-slice, resumable HTTP(S) downloader over libcurl.
//
// One Teemo object runs at most one task at a time. A task fetches one URL into one target path
// through several ranged connections that write at their offsets into "<target>.teemo"; the slice
// layout is kept in "<target>.efdindex" so that a later Start of the same URL and path resumes,
// also after the process was killed. The target appears only when the file is complete.
//
// Threads: Start, Stop, Pause, Resume, GetRunState and SetThreadCount may be called from any
// thread, including from inside the callbacks. Progress, speed and result callbacks run on the
// task's own thread (except the result callback of a Start that fails at once, see Start).
#ifndef SRC_KITS_TEEMO_TEEMO_H_
#define SRC_KITS_TEEMO_TEEMO_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "src/kits/teemo/result.h"

namespace teemo {
namespace internal {
class TaskControl;
}  // namespace internal

inline constexpr int kMinThreadCount = 1;
inline constexpr int kMaxThreadCount = 100;
inline constexpr int kDefaultThreadCount = 4;

struct Options {
  int thread_count = kDefaultThreadCount;  // connections per task, kMinThreadCount..kMaxThreadCount
  // Extra CA bundle (PEM) trusted besides the system store. Certificates are always verified.
  std::string ca_bundle_path;
  std::string user_agent = "teemo/1.0";
  // Connections take the file in order, one request at a time: first min_slice_size bytes, then
  // about three seconds of their own throughput, at most max_request_size and at most a fair
  // share of what is left. When no work is left, a connection that would need more than
  // slow_request_seconds for the rest of its request gives its back half to an idle one.
  int64_t min_slice_size = 1 << 20;
  int64_t max_request_size = 32 << 20;
  double slow_request_seconds = 2.0;
  long receive_buffer_size = 128 * 1024;  // per connection
  std::chrono::seconds connect_timeout{15};
  // A connection slower than low_speed_limit bytes/s for low_speed_time is dropped and retried.
  long low_speed_limit = 1;
  std::chrono::seconds low_speed_time{20};
  // A file the server announces (or sends) larger than this fails with kTooLarge; 0: no limit.
  int64_t max_file_size = 0;
  // Consecutive failed attempts of one slice (without progress) before the task fails.
  int max_slice_retries = 5;
  std::chrono::milliseconds progress_interval{500};
  std::chrono::milliseconds speed_interval{1000};
  std::chrono::milliseconds index_interval{1000};  // how often the slice index is persisted
  bool compute_md5 = true;
  // Optional diagnostics sink; lines are short English texts.
  std::function<void(std::string_view)> log;
};

enum class RunState : int { kIdle = 0, kRunning = 1, kPaused = 2 };

struct Outcome {
  Result result = Result::kSuccess;
  long http_status = 0;  // last HTTP status seen, 0 when none
  int curl_code = 0;     // last libcurl error (CURLcode) of a failed transfer, 0 when none
  // MD5 of the finished target as 32 upper-case hex characters; set on success when
  // Options::compute_md5 is on.
  std::optional<std::string> md5;
  // errno of the file operation behind kFileWriteFailed (ENOSPC: the disk is full), else 0.
  int file_error = 0;
};

using ResultCallback = std::function<void(Result)>;
// (total bytes, downloaded bytes over all slices), every progress_interval while the task runs
// or is paused, and once more with (size, size) on success. total is 0 while the size is unknown
// (a server that sends no length).
using ProgressCallback = std::function<void(int64_t total, int64_t downloaded)>;
// Bytes received since the previous call, every speed_interval.
using SpeedCallback = std::function<void(int64_t bytes)>;

// Ready when the task has ended and its result callback has returned.
using Task = std::shared_future<Outcome>;

// Removes what tasks for this target keep for a later resume (the partial file and its slice
// index), so that nothing of a download that failed for good stays on disk.
void RemovePartialFiles(const std::string& target_path_utf8);

class Teemo {
 public:
  explicit Teemo(Options options = {});
  ~Teemo();  // stops a running task and waits for it; never call it from a callback
  Teemo(const Teemo&) = delete;
  Teemo& operator=(const Teemo&) = delete;

  // Allowed only while idle and for kMinThreadCount..kMaxThreadCount; false otherwise.
  bool SetThreadCount(int count);
  int GetThreadCount() const;
  // Options::max_file_size for the next tasks; allowed only while idle (false otherwise).
  bool SetMaxFileSize(int64_t bytes);

  // Starts downloading `url` (leading and trailing spaces are ignored) into `target_path_utf8`.
  // When the task cannot start (already running, empty or non-http(s) URL, unusable target) the
  // result callback runs at once on the calling thread and the returned task is already ready
  // with that result. A Start from inside a callback of the running task fails with
  // kAlreadyRunning.
  Task Start(std::string_view url,
             const std::string& target_path_utf8,
             ResultCallback on_result,
             ProgressCallback on_progress = {},
             SpeedCallback on_speed = {});

  // Ends the running or paused task with Result::kStopped; returns at once (the task's own
  // thread winds down; wait on the task to know it has). False when idle.
  bool Stop();
  // Pause keeps the connections but transfers nothing; progress keeps being reported.
  bool Pause();
  bool Resume();
  RunState GetRunState() const;

 private:
  Options options_;              // guarded by start_mu_
  mutable std::mutex start_mu_;  // serialises Start, SetThreadCount and the thread handover
  std::thread worker_;
  std::shared_ptr<internal::TaskControl> control_;
};

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_TEEMO_H_
