// How the task judges answers and ends transfers.
#include <algorithm>
#include <cerrno>

#include "src/kits/teemo/download_job.h"

namespace teemo::internal {

// Judges the headers when the first body bytes arrive, then writes only for an accepted answer.
// Returning 0 for a non-empty block makes libcurl end the transfer with a write error, so the
// verdict, not the curl code, tells HandleDone why it ended. The offset, the slice's progress and
// the counters advance only after a successful write, so the index does not count bytes that
// failed to be written.
size_t DownloadJob::OnBody(Connection& conn, const char* data, size_t size) {
  if (conn.verdict == Verdict::kPending)
    conn.verdict = Check(conn);
  if (conn.verdict != Verdict::kAccepted)
    return 0;
  if (phase_ == Phase::kStream) {
    // Without a length the stream could go on for ever; it may not outgrow the limit.
    if (TooLarge(conn.offset + static_cast<int64_t>(size))) {
      // The bytes are refused before they are written, so the file does not pass the limit by even
      // one block.
      conn.verdict = Fatal(conn, Result::kTooLarge);
      return 0;
    }
    if (!file_->WriteAt(data, size, conn.offset)) {
      outcome_.file_error = errno;
      conn.verdict = Verdict::kWriteFailed;
      return 0;
    }
    conn.offset += static_cast<int64_t>(size);
    conn.received += static_cast<int64_t>(size);
    downloaded_ += static_cast<int64_t>(size);
    speed_bytes_ += static_cast<int64_t>(size);
    return size;
  }
  // A slice may have been split since the request went out: write only up to its end.
  Slice& s = plan_.at(*conn.slice).slice;
  // If a split moved the end to 1000 while the offset is 900, a block of 300 bytes gives 100; the
  // other 200 belong to the slice's new back half.
  size_t take = static_cast<size_t>(std::clamp<int64_t>(s.end - conn.offset, 0, size));
  if (take > 0 && !file_->WriteAt(data, take, conn.offset)) {
    outcome_.file_error = errno;
    conn.verdict = Verdict::kWriteFailed;
    return 0;
  }
  int64_t n = static_cast<int64_t>(take);
  s.done += n;
  conn.offset += n;
  conn.received += n;
  downloaded_ += n;
  speed_bytes_ += n;
  // When the request ends exactly where the slice does, the transfer is left to end by itself,
  // which keeps its TCP connection reusable and lets HandleCompleted measure the rate. Otherwise
  // the rest is unwanted and the transfer is cut.
  bool more_coming = conn.request.end < 0 || conn.request.end + 1 > s.end;
  if (take < size || (s.complete() && more_coming)) {
    conn.verdict = Verdict::kSliceFilled;
    return 0;
  }
  return size;
}

Verdict DownloadJob::Check(Connection& conn) {
  if (conn.headers.status > 0)
    outcome_.http_status = conn.headers.status;
  return phase_ == Phase::kProbe ? CheckProbe(conn) : CheckSlice(conn);
}

Verdict DownloadJob::CheckProbe(Connection& conn) {
  const ResponseHeaders& h = conn.headers;
  if (h.status == 206 && conn.request.ranged) {
    const std::optional<ContentRange>& cr = h.content_range;
    // Without the expected first byte the data would land at the wrong offset, and without a total
    // there is nothing to lay slices over.
    if (!cr || cr->first != conn.request.start || cr->total < 0) {
      return Fatal(conn, Result::kBadResponse);
    }
    if (resuming_) {
      // Compared with the values from the index: new bytes may only join old ones from the same
      // remote file.
      if (cr->total != total_ || ValidatorChanged(h))
        return Verdict::kRestart;
      Log("resuming at " + std::to_string(conn.request.start) + " of " + std::to_string(total_));
      phase_ = Phase::kRanged;
      return Verdict::kAccepted;
    }
    if (TooLarge(cr->total))
      return Fatal(conn, Result::kTooLarge);
    total_ = cr->total;
    etag_ = h.etag;
    last_modified_ = h.last_modified;
    if (!file_->Reserve(total_)) {
      outcome_.file_error = errno;
      return Fatal(conn, Result::kFileWriteFailed);
    }
    // The first slice covers what the server really sent: an answer of 0-1048575 out of 10485760
    // lays out the total with a first slice ending at 1048576.
    plan_.Layout(total_, cr->last + 1);
    // The probe went out before any slice existed, so its connection is made owner of slice 0 by
    // hand; OnBody needs that key for the bytes about to be written.
    plan_.at(0).owned = true;
    conn.slice = 0;
    phase_ = Phase::kRanged;
    layout_dirty_ = true;
    Log("ranges supported, size " + std::to_string(total_));
    return Verdict::kAccepted;
  }
  if (h.status >= 200 && h.status < 300) {
    // A resumed probe asked for a range, so a full answer means it was not honoured, for instance
    // because If-Range no longer matched.
    if (resuming_)
      return Verdict::kRestart;
    if (h.status != 200)
      return Fatal(conn, Result::kBadResponse);
    // No ranges (or no length): one stream from the start.
    if (TooLarge(h.content_length))
      return Fatal(conn, Result::kTooLarge);
    // An unknown length is negative: it passes the size check above and reserves nothing, and
    // OnBody then checks the limit block by block.
    total_ = h.content_length;
    if (total_ >= 0 && !file_->Reserve(total_)) {
      outcome_.file_error = errno;
      return Fatal(conn, Result::kFileWriteFailed);
    }
    phase_ = Phase::kStream;
    stream_conn_ = &conn;
    conn.slice.reset();
    conn.offset = 0;
    Log("single stream, size " + std::to_string(total_));
    return Verdict::kAccepted;
  }
  return CheckErrorStatus(conn);
}

Verdict DownloadJob::CheckSlice(Connection& conn) {
  const ResponseHeaders& h = conn.headers;
  const std::optional<ContentRange>& cr = h.content_range;
  if (h.status == 206 && cr) {
    // Checked before the start offset, so that a changed file leads to a restart and not to a
    // fatal error.
    if (cr->total != total_ || ValidatorChanged(h))
      return Verdict::kRestart;
    if (cr->first != conn.request.start)
      return Fatal(conn, Result::kBadResponse);
    return Verdict::kAccepted;
  }
  // A full answer to a ranged request: the If-Range validator no longer matches, or the server
  // stopped honouring ranges. Either way the bytes so far cannot be trusted to fit.
  if (h.status == 200 || h.status == 416)
    return Verdict::kRestart;
  if (h.status == 206)
    return Fatal(conn, Result::kBadResponse);
  return CheckErrorStatus(conn);
}

Verdict DownloadJob::CheckErrorStatus(Connection& conn) {
  long status = conn.headers.status;
  // A first range refused by the server leads to a second probe without one. A 416 while resuming
  // means the recorded size no longer fits, so the download starts over.
  if (status == 416) {
    // An empty file has no byte 0 to range over.
    if (!resuming_ && conn.request.ranged)
      return Verdict::kNoRange;
    return Verdict::kRestart;
  }
  // Server errors, a request timeout (408) and too many requests (429) may pass, so the work is
  // retried. Of the rest, 404 ends the task as an HTTP error and an unexpected 304 as a bad
  // response.
  if (status >= 500 || status == 408 || status == 429) {
    conn.failure = Result::kHttpError;
    return Verdict::kRetry;
  }
  return Fatal(conn, status >= 400 ? Result::kHttpError : Result::kBadResponse);
}

bool DownloadJob::TooLarge(int64_t size) const {
  // A limit of 0 means none, and a file of exactly the limit is allowed.
  if (options_.max_file_size > 0 && size > options_.max_file_size) {
    Log("larger than " + std::to_string(options_.max_file_size) + " bytes");
    return true;
  }
  return false;
}

Verdict DownloadJob::Fatal(Connection& conn, Result result) {
  conn.failure = result;
  return Verdict::kFatal;
}

// A validator counts only if both sides have it. The ETag decides when it can, and Last-Modified
// is the fallback; with neither to compare, the answer counts as unchanged and only the total size
// guards against a different file.
bool DownloadJob::ValidatorChanged(const ResponseHeaders& h) const {
  if (!etag_.empty() && !h.etag.empty())
    return etag_ != h.etag;
  if (!last_modified_.empty() && !h.last_modified.empty()) {
    return last_modified_ != h.last_modified;
  }
  return false;
}

std::string DownloadJob::IfRangeValue() const {
  // If-Range requires a strong validator, so another ETag gives way to the date. If that is empty
  // too, Prepare sends no such header.
  return IsStrongEtag(etag_) ? etag_ : last_modified_;
}

void DownloadJob::HandleDone(Connection& conn, CURLcode code) {
  // Removed first, because a handle still in the multi handle cannot be added again for its next
  // request.
  curl_multi_remove_handle(control_.multi(), conn.easy());
  conn.active = false;
  // An answer without body bytes may not have been judged in OnBody. An empty file takes this
  // path: 416 to the range, a new probe without one, then 200 with length 0, which completes as a
  // stream of 0 bytes.
  if (conn.verdict == Verdict::kPending && code == CURLE_OK)
    conn.verdict = Check(conn);
  // A filled slice is cut on purpose, and its write error would be misleading in the outcome.
  if (code != CURLE_OK && conn.verdict != Verdict::kSliceFilled) {
    outcome_.curl_code = static_cast<int>(code);
  }
  switch (conn.verdict) {
    case Verdict::kWriteFailed:
      Fail(Result::kFileWriteFailed);
      break;
    case Verdict::kFatal:
      Fail(conn.failure);
      break;
    case Verdict::kRestart:
      restart_requested_ = true;
      break;
    case Verdict::kNoRange:
      probe_ranged_ = false;
      break;
    case Verdict::kSliceFilled:
      Release(conn);
      break;
    case Verdict::kRetry:
      AttemptFailed(conn, conn.failure);
      break;
    case Verdict::kPending:
      AttemptFailed(conn, Result::kNetworkError);
      break;
    case Verdict::kAccepted:
      if (code != CURLE_OK) {
        AttemptFailed(conn,
                      code == CURLE_PARTIAL_FILE ? Result::kIncomplete : Result::kNetworkError);
      } else {
        HandleCompleted(conn);
      }
      break;
  }
}

void DownloadJob::HandleCompleted(Connection& conn) {
  if (phase_ == Phase::kStream) {
    if (total_ >= 0 && conn.offset != total_) {
      Fail(Result::kIncomplete);
      return;
    }
    // For a stream without an announced length the size is known only now.
    total_ = conn.offset;
    stream_done_ = true;
    return;
  }
  // Measured only for transfers that ran to their end, and before the connection is given other
  // work.
  UpdateRequestSize(conn);
  if (plan_.at(*conn.slice).slice.complete()) {
    Release(conn);
  } else {
    // The server sent less than asked for; ask again from where it stopped.
    AttemptFailed(conn, Result::kIncomplete);
  }
}

// Gives the slice back and delays the next try by 200 ms for each failure in a row: 200 ms, then
// 400 ms. An attempt that brought any bytes resets the count to 0, so its work can be taken again
// at once.
void DownloadJob::AttemptFailed(Connection& conn, Result why) {
  if (phase_ == Phase::kStream) {
    // Without ranges there is nothing to resume from; the caller may start again.
    Fail(why);
    return;
  }
  int* failures = &probe_failures_;
  Clock::time_point* retry_at = &probe_retry_at_;
  if (conn.slice) {
    SlicePlan::State& st = plan_.at(*conn.slice);
    plan_.Release(*conn.slice);
    // While probing, even a resumed slice counts against the probe, because Schedule waits on the
    // probe's retry time; later each slice has its own count.
    if (phase_ == Phase::kRanged) {
      failures = &st.failures;
      retry_at = &st.retry_at;
    }
  }
  conn.slice.reset();
  *failures = conn.received > 0 ? 0 : *failures + 1;
  // With a limit of 3 retries, the fourth fruitless attempt in a row ends the task.
  if (*failures > options_.max_slice_retries) {
    Log("giving up after " + std::to_string(*failures) + " failed attempts");
    Fail(why);
    return;
  }
  *retry_at = Clock::now() + std::chrono::milliseconds(200) * *failures;
}

void DownloadJob::Release(Connection& conn) {
  if (conn.slice && phase_ == Phase::kRanged)
    plan_.Release(*conn.slice);
  conn.slice.reset();
}

}  // namespace teemo::internal
