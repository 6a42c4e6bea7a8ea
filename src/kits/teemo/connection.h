// One libcurl easy handle and the transfer it is running. The handle is kept across requests so
// the connection cache of the multi handle can reuse its TCP connection.
#ifndef SRC_KITS_TEEMO_CONNECTION_H_
#define SRC_KITS_TEEMO_CONNECTION_H_

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "src/kits/teemo/http_headers.h"
#include "src/kits/teemo/result.h"
#include "src/kits/teemo/teemo.h"

namespace teemo::internal {

class DownloadJob;

struct Request {
  int64_t start = 0;
  int64_t end = -1;  // last byte, inclusive; -1 for open-ended
  bool ranged = true;
  std::string if_range;  // validator sent as If-Range; empty for none
};

// What the task decided about the answer of a transfer.
enum class Verdict {
  kPending,      // headers not judged yet
  kAccepted,     // body goes into the file
  kSliceFilled,  // the slice was full (it may have been split); transfer cut on purpose
  kRestart,      // the remote file changed: start over
  kRetry,        // a transient server error: try the work again later
  kNoRange,      // the probe's range was refused (empty file): probe without one
  kFatal,        // end the task with `failure`
  kWriteFailed,  // writing the file failed
};

class Connection {
 public:
  explicit Connection(DownloadJob* job) : job_(job) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Init(const Options& options, const std::string& url);
  // Resets the per-transfer state for `request`; the caller adds easy() to the multi handle.
  bool Prepare(const Request& request, std::optional<int64_t> slice);
  CURL* easy() const { return easy_; }

  Request request;
  std::optional<int64_t> slice;  // key of the slice in the plan; none for the single stream
  ResponseHeaders headers;
  int64_t offset = 0;    // file offset of the next body byte
  int64_t received = 0;  // body bytes written by this transfer
  Verdict verdict = Verdict::kPending;
  Result failure = Result::kSuccess;  // with kFatal or kRetry
  bool active = false;                // added to the multi handle
  // Rate watch: bytes received since `started` are received - received_before.
  std::chrono::steady_clock::time_point started{};
  int64_t received_before = 0;
  int64_t next_request_size = 0;  // 0 until a request completed and showed the rate

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);

  DownloadJob* job_;
  CURL* easy_ = nullptr;
  curl_slist* extra_headers_ = nullptr;
  std::string range_;
};

}  // namespace teemo::internal

#endif  // SRC_KITS_TEEMO_CONNECTION_H_
