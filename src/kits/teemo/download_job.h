// One download task, run on the task's own thread: probes the server, lays out slices, drives all
// connections through one libcurl multi handle, persists the slice index, reports progress and
// finally moves the finished file into place.
#ifndef SRC_KITS_TEEMO_DOWNLOAD_JOB_H_
#define SRC_KITS_TEEMO_DOWNLOAD_JOB_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/kits/teemo/connection.h"
#include "src/kits/teemo/partial_file.h"
#include "src/kits/teemo/prefix_hasher.h"
#include "src/kits/teemo/slice_plan.h"
#include "src/kits/teemo/task_control.h"
#include "src/kits/teemo/teemo.h"

namespace teemo::internal {

inline constexpr const char kPartialSuffix[] = ".teemo";
inline constexpr const char kIndexSuffix[] = ".efdindex";

class DownloadJob {
 public:
  DownloadJob(const Options& options,
              TaskControl& control,
              std::string url,
              std::string target,
              std::unique_ptr<PartialFile> file,
              ProgressCallback on_progress,
              SpeedCallback on_speed);
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  Outcome Run();

  // libcurl's write callback of `conn`; returns the bytes taken (fewer cuts the transfer).
  size_t OnBody(Connection& conn, const char* data, size_t size);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kProbe, kRanged, kStream };

  // Start and restart.
  bool InitConnections();
  bool TryResume();
  void BeginFresh();
  void Restart();
  // The loop.
  void SyncPause();
  void Drain();
  void Schedule(Clock::time_point now);
  void LaunchProbe(Connection& conn, Clock::time_point now);
  void Launch(Connection& conn, const Request& request, std::optional<int64_t> slice);
  // A request of `conn` for the rest of the slice `key`, which it owns.
  void LaunchOnSlice(Connection& conn, int64_t key);
  int64_t WantedRequestSize(const Connection& conn) const;
  void UpdateRequestSize(Connection& conn);
  // The back half of the request that would take longest to finish, for an idle connection.
  std::optional<int64_t> Steal(Clock::time_point now);
  void RemoveAll();
  void Tick(Clock::time_point now);
  int PollTimeoutMs(Clock::time_point now) const;
  bool Finished() const;
  int64_t HashableBytes() const;
  // Answers (download_job_responses.cc).
  Verdict Check(Connection& conn);
  Verdict CheckProbe(Connection& conn);
  Verdict CheckSlice(Connection& conn);
  Verdict CheckErrorStatus(Connection& conn);
  Verdict Fatal(Connection& conn, Result result);
  bool TooLarge(int64_t size) const;
  bool ValidatorChanged(const ResponseHeaders& h) const;
  std::string IfRangeValue() const;
  void HandleDone(Connection& conn, CURLcode code);
  void HandleCompleted(Connection& conn);
  void AttemptFailed(Connection& conn, Result why);
  void Release(Connection& conn);
  void Fail(Result result);
  // The end.
  void PersistIndex();
  void ReleaseUnwritten();
  Outcome Finish(Result result);
  void Log(const std::string& line) const;

  Options options_;
  TaskControl& control_;
  const std::string url_;
  const std::string target_;
  const std::string partial_path_;
  const std::string index_path_;
  std::unique_ptr<PartialFile> file_;
  ProgressCallback on_progress_;
  SpeedCallback on_speed_;

  std::vector<std::unique_ptr<Connection>> conns_;
  SlicePlan plan_;
  Phase phase_ = Phase::kProbe;
  bool resuming_ = false;     // the probe checks a slice of a resumed download
  bool fresh_ = false;        // the partial file was emptied by this task
  bool probe_ranged_ = true;  // false after a 416 to the first range
  int probe_failures_ = 0;
  Clock::time_point probe_retry_at_{};
  int restarts_ = 0;
  bool restart_requested_ = false;
  std::optional<Result> fatal_;
  bool stream_done_ = false;
  Connection* stream_conn_ = nullptr;

  int64_t total_ = -1;  // -1 while unknown
  std::string etag_;
  std::string last_modified_;
  int64_t downloaded_ = 0;
  int64_t speed_bytes_ = 0;
  int64_t persisted_downloaded_ = -1;
  bool layout_dirty_ = false;
  bool paused_applied_ = false;

  std::unique_ptr<PrefixHasher> hasher_;
  Outcome outcome_;
  Clock::time_point next_progress_{};
  Clock::time_point next_speed_{};
  Clock::time_point next_index_{};
};

}  // namespace teemo::internal

#endif  // SRC_KITS_TEEMO_DOWNLOAD_JOB_H_
