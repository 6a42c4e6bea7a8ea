/*
 * Drives one download from a single loop in Run: each pass moves the transfers, handles the
 * finished ones, feeds the hasher, gives idle connections work and reports. A task resumes from
 * the slice index or starts with an emptied file, and a probe comes before the slices are shared
 * out among the connections. Errors are only noted in fatal_, and the loop acts on them between
 * steps. Once an end is reached, Finish detaches the transfers and decides what stays on disk.
 */
#include "src/kits/teemo/download_job.h"

#include <algorithm>
#include <cstdio>

#include "src/kits/teemo/file_ops.h"
#include "src/kits/teemo/slice_index.h"

namespace teemo::internal {
namespace {

// Stop and pause requests are read once per pass, so this bounds how long a quiet network can
// delay them.
constexpr int kMaxPollMs = 100;

}  // namespace

// The two paths are built from target_, since the parameter has been moved from; target_ must
// therefore stay declared before them.
DownloadJob::DownloadJob(const Options& options,
                         TaskControl& control,
                         std::string url,
                         std::string target,
                         std::unique_ptr<PartialFile> file,
                         ProgressCallback on_progress,
                         SpeedCallback on_speed)
    : options_(options),
      control_(control),
      url_(std::move(url)),
      target_(std::move(target)),
      partial_path_(target_ + kPartialSuffix),
      index_path_(target_ + kIndexSuffix),
      file_(std::move(file)),
      on_progress_(std::move(on_progress)),
      on_speed_(std::move(on_speed)) {}

// Easy handles have to leave the multi handle before the connections clean them up, and the hasher
// works on file_'s raw pointer, so it goes before the file.
DownloadJob::~DownloadJob() {
  RemoveAll();
  hasher_.reset();
}

Outcome DownloadJob::Run() {
  if (!control_.multi() || !InitConnections())
    return Finish(Result::kInitFailed);
  if (!TryResume())
    BeginFresh();
  if (fatal_)
    return Finish(*fatal_);
  Log("start " + url_ + (resuming_ ? " (resuming)" : ""));

  auto now = Clock::now();
  next_progress_ = now + options_.progress_interval;
  next_speed_ = now + options_.speed_interval;
  next_index_ = now + options_.index_interval;
  while (true) {
    if (control_.stop_requested())
      return Finish(Result::kStopped);
    SyncPause();
    int running = 0;
    curl_multi_perform(control_.multi(), &running);
    Drain();
    if (fatal_)
      return Finish(*fatal_);
    if (restart_requested_) {
      Restart();
      if (fatal_)
        return Finish(*fatal_);
      // Skips hashing and scheduling for this pass; the next one finds the phase back at kProbe
      // and launches a new probe.
      continue;
    }
    if (hasher_)
      hasher_->Advance(HashableBytes());
    if (Finished())
      return Finish(Result::kSuccess);
    now = Clock::now();
    Schedule(now);
    if (fatal_)
      return Finish(*fatal_);
    Tick(now);
    curl_multi_poll(control_.multi(), nullptr, 0, PollTimeoutMs(Clock::now()), nullptr);
  }
}

bool DownloadJob::InitConnections() {
  int count = std::clamp(options_.thread_count, kMinThreadCount, kMaxThreadCount);
  for (int i = 0; i < count; ++i) {
    // Held by pointer because Init stores the connection's address in its curl handle, and growing
    // the vector must not move it.
    conns_.push_back(std::make_unique<Connection>(this));
    if (!conns_.back()->Init(options_, url_))
      return false;
  }
  return true;
}

bool DownloadJob::TryResume() {
  std::optional<IndexRecord> record = ReadIndexFile(index_path_);
  if (!record)
    return false;
  // The partial file must have exactly the full size of the download; any other length means the
  // index describes a different file.
  if (record->url != url_ || file_->Size() != record->total) {
    Log("slice index does not match the partial file, starting over");
    return false;
  }
  plan_.Load(record->slices);
  total_ = record->total;
  etag_ = record->etag;
  last_modified_ = record->last_modified;
  downloaded_ = plan_.Downloaded();
  persisted_downloaded_ = downloaded_;
  resuming_ = true;
  // With all slices complete there is nothing to ask the server: kRanged with no active connection
  // makes Finished true on the first pass.
  phase_ = plan_.Complete() ? Phase::kRanged : Phase::kProbe;
  if (options_.compute_md5)
    hasher_ = std::make_unique<PrefixHasher>(file_.get());
  return true;
}

void DownloadJob::BeginFresh() {
  fresh_ = true;
  hasher_.reset();
  // Removed before the file is emptied, so an interruption in between leaves no index that claims
  // lost bytes.
  RemoveIndexFile(index_path_);
  if (!file_->Truncate(0)) {
    Fail(Result::kFileOpenFailed);
    return;
  }
  plan_.Clear();
  phase_ = Phase::kProbe;
  resuming_ = false;
  probe_ranged_ = true;
  probe_failures_ = 0;
  probe_retry_at_ = {};
  stream_done_ = false;
  stream_conn_ = nullptr;
  total_ = -1;
  etag_.clear();
  last_modified_.clear();
  downloaded_ = 0;
  // Differs from every real count, even 0, so the first index tick in the ranged phase writes a
  // record.
  persisted_downloaded_ = -1;
  layout_dirty_ = false;
  if (options_.compute_md5)
    hasher_ = std::make_unique<PrefixHasher>(file_.get());
}

void DownloadJob::Restart() {
  restart_requested_ = false;
  constexpr int kMaxRestarts = 3;
  // Three restarts are allowed and the fourth ends the task; BeginFresh leaves the counter alone,
  // so it covers the whole run.
  if (++restarts_ > kMaxRestarts) {
    Fail(Result::kRemoteChanged);
    return;
  }
  Log("remote file changed, starting over");
  // Transfers of the old content must be detached before the file is truncated and the plan
  // cleared, or they could still deliver bytes.
  RemoveAll();
  BeginFresh();
}

// Acts only when the wish changes. Transfers launched between two calls get the applied state from
// Launch.
void DownloadJob::SyncPause() {
  bool want = control_.pause_requested();
  if (want == paused_applied_)
    return;
  paused_applied_ = want;
  for (auto& c : conns_) {
    if (!c->active)
      continue;
    // A pause says nothing about a connection's speed: watch its rate afresh afterwards.
    c->started = Clock::now();
    c->received_before = c->received;
    curl_easy_pause(c->easy(), want ? CURLPAUSE_ALL : CURLPAUSE_CONT);
  }
}

void DownloadJob::Drain() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(control_.multi(), &left)) {
    if (msg->msg != CURLMSG_DONE)
      continue;
    Connection* conn = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &conn);
    // Copied out first, because the message does not survive removing its handle from the multi
    // handle.
    CURLcode code = msg->data.result;
    if (conn)
      HandleDone(*conn, code);
  }
}

void DownloadJob::Schedule(Clock::time_point now) {
  if (control_.pause_requested() || fatal_)
    return;
  // While probing, a single request runs, on the first connection, and not before the retry time.
  if (phase_ == Phase::kProbe) {
    bool busy = std::any_of(conns_.begin(), conns_.end(), [](auto& c) { return c->active; });
    if (!busy && now >= probe_retry_at_)
      LaunchProbe(*conns_.front(), now);
    return;
  }
  if (phase_ != Phase::kRanged)
    return;
  for (auto& c : conns_) {
    if (c->active)
      continue;
    std::optional<int64_t> key =
        plan_.TakeWork(now, WantedRequestSize(*c), options_.min_slice_size);
    if (!key)
      key = Steal(now);
    if (!key)
      break;
    // Taking or splitting work can change the slices without a byte arriving, so the byte count
    // alone would not trigger a save.
    layout_dirty_ = true;
    LaunchOnSlice(*c, *key);
  }
}

void DownloadJob::LaunchOnSlice(Connection& conn, int64_t key) {
  const Slice& s = plan_.at(key).slice;
  // A slice's end is exclusive and a request's inclusive: next 100 and end 200 ask for bytes
  // 100-199.
  Launch(conn, Request{s.next(), s.end - 1, true, IfRangeValue()}, key);
}

// Capping at an equal share of the free bytes keeps one connection from taking the whole tail.
// With a 1 MiB minimum, 8 MiB wanted, 20 MiB free and 4 connections, the result is 5 MiB; with 2
// MiB free the share is 0.5 MiB and the minimum wins.
int64_t DownloadJob::WantedRequestSize(const Connection& conn) const {
  int64_t want = conn.next_request_size > 0 ? conn.next_request_size : options_.min_slice_size;
  int64_t share = plan_.FreeBytes() / static_cast<int64_t>(conns_.size());
  return std::max(options_.min_slice_size, std::min(want, share));
}

std::optional<int64_t> DownloadJob::Steal(Clock::time_point now) {
  // A rate is trusted once watched for a quarter of the limit; tiny tails are not worth a cut.
  const double judge_seconds = options_.slow_request_seconds / 4;
  const int64_t min_steal = std::max<int64_t>(16 * 1024, options_.min_slice_size / 8);
  Connection* victim = nullptr;
  // Starting at the limit means a request expected to finish within it is never split.
  double worst = options_.slow_request_seconds;
  for (auto& c : conns_) {
    if (!c->active || !c->slice || c->verdict != Verdict::kAccepted)
      continue;
    double seconds = std::chrono::duration<double>(now - c->started).count();
    int64_t left = plan_.at(*c->slice).slice.remaining();
    if (seconds < judge_seconds || left < 2 * min_steal)
      continue;
    // The floor of one byte per second keeps a stalled connection from causing a division by zero.
    // With a 20 s limit, 1,000,000 bytes in 10 s and 4,000,000 left give 40 s, so the request is a
    // candidate.
    double rate = std::max(1.0, static_cast<double>(c->received - c->received_before) / seconds);
    double eta = static_cast<double>(left) / rate;
    if (eta > worst) {
      worst = eta;
      victim = c.get();
    }
  }
  if (!victim)
    return std::nullopt;
  const Slice& s = plan_.at(*victim->slice).slice;
  Log("splitting a slow request at " + std::to_string(s.next() + s.remaining() / 2));
  return plan_.SplitOwned(*victim->slice, s.next() + s.remaining() / 2);
}

// Sizes the next request to last about three seconds at the measured rate: 6,000,000 bytes in 2 s
// ask for 9,000,000, then clamped. Without time or bytes to measure, the old size stays.
void DownloadJob::UpdateRequestSize(Connection& conn) {
  double seconds = std::chrono::duration<double>(Clock::now() - conn.started).count();
  int64_t bytes = conn.received - conn.received_before;
  if (seconds <= 0 || bytes <= 0)
    return;
  constexpr double kRequestSeconds = 3.0;
  double want = static_cast<double>(bytes) / seconds * kRequestSeconds;
  int64_t low = std::max<int64_t>(options_.min_slice_size, 1);
  // std::clamp needs low <= high, which a maximum configured below the minimum would break.
  int64_t high = std::max(low, options_.max_request_size);
  conn.next_request_size = static_cast<int64_t>(std::clamp(want, double(low), double(high)));
}

void DownloadJob::LaunchProbe(Connection& conn, Clock::time_point now) {
  if (resuming_) {
    std::optional<int64_t> key =
        plan_.TakeWork(now, WantedRequestSize(conn), options_.min_slice_size);
    // Without a key nothing is launched, and a later pass asks the plan again.
    if (key)
      LaunchOnSlice(conn, *key);
    return;
  }
  // A first range no larger than a slice: its answer tells whether ranges work and how big the
  // file is, and its bytes become the first slice.
  Request request;
  request.ranged = probe_ranged_;
  // A 1 MiB slice size asks for bytes 0-1048575; a size of 0 still asks for one byte.
  request.end = probe_ranged_ ? std::max<int64_t>(options_.min_slice_size, 1) - 1 : -1;
  Launch(conn, request, std::nullopt);
}

void DownloadJob::Launch(Connection& conn, const Request& request, std::optional<int64_t> slice) {
  if (!conn.Prepare(request, slice) ||
      curl_multi_add_handle(control_.multi(), conn.easy()) != CURLM_OK) {
    Fail(Result::kInitFailed);
    return;
  }
  conn.active = true;
  conn.started = Clock::now();
  // A pause may be lifted after SyncPause ran in this pass. The new transfer then starts paused
  // like the others, and the next SyncPause continues them together.
  if (paused_applied_)
    curl_easy_pause(conn.easy(), CURLPAUSE_ALL);
}

void DownloadJob::RemoveAll() {
  for (auto& c : conns_) {
    if (!c->active)
      continue;
    curl_multi_remove_handle(control_.multi(), c->easy());
    c->active = false;
  }
}

void DownloadJob::Tick(Clock::time_point now) {
  if (now >= next_progress_) {
    // Counted from now rather than from the missed deadline, so a late pass causes one report, not
    // a burst.
    next_progress_ = now + options_.progress_interval;
    if (on_progress_)
      on_progress_(std::max<int64_t>(total_, 0), downloaded_);
  }
  if (now >= next_speed_) {
    next_speed_ = now + options_.speed_interval;
    // Bytes since the last report, not a rate per second: with a 500 ms interval this is half a
    // second's worth.
    int64_t bytes = speed_bytes_;
    speed_bytes_ = 0;
    if (on_speed_)
      on_speed_(bytes);
  }
  if (now >= next_index_) {
    next_index_ = now + options_.index_interval;
    if (downloaded_ != persisted_downloaded_ || layout_dirty_)
      PersistIndex();
  }
}

int DownloadJob::PollTimeoutMs(Clock::time_point now) const {
  auto next = std::min({next_progress_, next_speed_, next_index_});
  // The cast drops fractions, so 0.4 ms would become 0 and make the loop spin; the extra
  // millisecond prevents that. Overdue deadlines are clamped to 0.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::clamp<int64_t>(ms, 0, kMaxPollMs));
}

bool DownloadJob::Finished() const {
  if (phase_ == Phase::kStream)
    return stream_done_;
  if (phase_ != Phase::kRanged || !plan_.Complete())
    return false;
  return std::none_of(conns_.begin(), conns_.end(), [](auto& c) { return c->active; });
}

// MD5 needs the bytes in file order, so just the part without gaps counts. A stream arrives in
// order, which makes its offset that length.
int64_t DownloadJob::HashableBytes() const {
  if (phase_ == Phase::kRanged)
    return plan_.Frontier();
  if (phase_ == Phase::kStream && stream_conn_)
    return stream_conn_->offset;
  return 0;
}

void DownloadJob::PersistIndex() {
  // During the probe of a resumed download this leaves the index already on disk untouched.
  if (phase_ != Phase::kRanged || total_ < 0)
    return;
  IndexRecord record{url_, total_, etag_, last_modified_, plan_.Snapshot()};
  if (!WriteIndexFile(index_path_, record)) {
    // The saved markers stay unchanged after a failure, so the next index tick tries again.
    Log("cannot write slice index " + index_path_);
    return;
  }
  persisted_downloaded_ = downloaded_;
  layout_dirty_ = false;
}

Outcome DownloadJob::Finish(Result result) {
  RemoveAll();
  int64_t size = phase_ == Phase::kStream && stream_conn_ ? stream_conn_->offset : total_;
  if (result == Result::kSuccess) {
    // A stream's real length is known only at its end, and the file may be longer than that.
    if (phase_ == Phase::kStream && file_->Size() != size)
      file_->Truncate(size);
    // The hasher may still have to read the file, so it finishes before the close.
    if (hasher_)
      outcome_.md5 = hasher_->Finish(size);
    hasher_.reset();
    file_->Close();
    if (!RenameOver(partial_path_, target_)) {
      Log("cannot rename " + partial_path_);
      result = Result::kFileRenameFailed;
      outcome_.md5.reset();
    } else {
      // Removed only once the rename has worked; after a failed one, the partial file and any
      // index remain for a later start.
      RemoveIndexFile(index_path_);
      if (on_progress_)
        on_progress_(size, size);
    }
  } else {
    hasher_.reset();
    // fresh_ is also false when setup failed before the file was looked at; earlier progress must
    // survive that as well.
    if (!fresh_ || downloaded_ > 0) {
      PersistIndex();
      ReleaseUnwritten();
      file_->Close();
    } else {
      // Nothing worth resuming: leave no litter next to the target.
      file_->Close();
      RemoveFile(partial_path_);
      RemoveIndexFile(index_path_);
    }
  }
  outcome_.result = result;
  Log("end: " + std::string(ResultName(result)) + " (http " + std::to_string(outcome_.http_status) +
      ", curl " + std::to_string(outcome_.curl_code) + ")");
  return outcome_;
}

// A task that ended without the file holds on to no more disk than it wrote; a later start
// reserves again.
void DownloadJob::ReleaseUnwritten() {
  if (phase_ == Phase::kStream) {
    if (stream_conn_ && total_ > 0)
      file_->Release(stream_conn_->offset, total_);
    return;
  }
  for (const Slice& s : plan_.Snapshot())
    file_->Release(s.next(), s.end);
}

void DownloadJob::Fail(Result result) {
  // The first failure is kept, so later ones that follow from it do not hide the cause. Nothing
  // unwinds here: callers return and Run checks fatal_.
  if (!fatal_)
    fatal_ = result;
}

void DownloadJob::Log(const std::string& line) const {
  if (options_.log)
    options_.log(line);
}

}  // namespace teemo::internal
