/*
 * Keeps a libcurl easy handle ready for one transfer after another. Init creates the handle and
 * sets what holds for the whole task; Prepare then replaces the range, the If-Range header and the
 * per-transfer fields before each request. While a transfer runs, libcurl calls back with the
 * `this` pointer stored in the handle: header lines go to `headers`, body bytes to the owning job,
 * so the object must stay at one address.
 */
#include "src/kits/teemo/connection.h"

#include "src/kits/teemo/download_job.h"

namespace teemo::internal {

Connection::~Connection() {
  if (easy_)
    curl_easy_cleanup(easy_);
  // libcurl keeps only a pointer to the header list, so the list goes after the handle that uses
  // it.
  curl_slist_free_all(extra_headers_);
}

bool Connection::Init(const Options& options, const std::string& url) {
  easy_ = curl_easy_init();
  if (!easy_)
    return false;
  CURL* e = easy_;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // The job runs on its own thread, where libcurl's signal-based timeouts must stay off.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Redirects come from the server: never let one reach file:// or other schemes.
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // Each slice needs its own TCP connection; HTTP/2 would multiplex them onto one.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows: OpenSSL checks against the system's store as well (elsewhere curl's own bundle).
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  if (!options.ca_bundle_path.empty()) {
    ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_bundle_path.c_str()) == CURLE_OK;
  }
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, options.receive_buffer_size);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Connection::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Connection::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // Lets DownloadJob::Drain get from a finished easy handle back to its Connection.
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  return ok;
}

// Must not run while the handle is in a transfer. `next_request_size` is left alone on purpose:
// the rate measured on the last request sizes the next one.
bool Connection::Prepare(const Request& req, std::optional<int64_t> slice_key) {
  request = req;
  slice = slice_key;
  headers = ResponseHeaders();
  offset = req.start;
  received = 0;
  received_before = 0;
  verdict = Verdict::kPending;
  failure = Result::kSuccess;

  curl_slist_free_all(extra_headers_);
  extra_headers_ = nullptr;
  if (req.ranged) {
    // Start 500 with end 999 gives "500-999"; with end -1 it gives the open-ended "500-".
    range_ = std::to_string(req.start) + "-" + (req.end >= 0 ? std::to_string(req.end) : "");
    curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
    if (!req.if_range.empty()) {
      extra_headers_ = curl_slist_append(nullptr, ("If-Range: " + req.if_range).c_str());
      if (!extra_headers_)
        return false;
    }
  } else {
    // Options stick to the handle, so a range from an earlier request has to be cleared.
    curl_easy_setopt(easy_, CURLOPT_RANGE, nullptr);
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, extra_headers_);
  return true;
}

size_t Connection::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* conn = static_cast<Connection*>(self);
  conn->headers.OnLine(std::string_view(data, size * count));
  return size * count;
}

size_t Connection::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* conn = static_cast<Connection*>(self);
  return conn->job_->OnBody(*conn, data, size * count);
}

}  // namespace teemo::internal
