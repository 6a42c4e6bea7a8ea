#pragma once
// The fallback request path. It mirrors the behaviour of a WinHTTP request (3 attempts, four
// timeouts, proxy discovery after a failed send, status 404 without a status line, charset,
// Content-Length and Set-Cookie parsing, text decoding) on an independent libcurl session, since
// Linux has no WinHTTP. Errors are WinHTTP-style system error numbers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "src/common/net/curl_handles.h"
#include "src/common/net/net_limits.h"

namespace net {

// System error numbers recorded by the fallback path.
namespace winerr {
inline constexpr int32_t kPathNotFound = 3;
inline constexpr int32_t kAccessDenied = 5;
inline constexpr int32_t kNotEnoughMemory = 8;
inline constexpr int32_t kWriteFault = 29;
inline constexpr int32_t kInvalidParameter = 87;
inline constexpr int32_t kDiskFull = 112;
inline constexpr int32_t kFileTooLarge = 223;
inline constexpr int32_t kInsufficientBuffer = 122;
inline constexpr int32_t kTimeout = 12002;
inline constexpr int32_t kInternalError = 12004;
inline constexpr int32_t kInvalidUrl = 12005;
inline constexpr int32_t kUnrecognizedScheme = 12006;
inline constexpr int32_t kNameNotResolved = 12007;
inline constexpr int32_t kCannotConnect = 12029;
inline constexpr int32_t kConnectionError = 12030;
inline constexpr int32_t kInvalidServerResponse = 12152;
inline constexpr int32_t kRedirectFailed = 12156;
inline constexpr int32_t kSecureFailure = 12175;
}  // namespace winerr

struct WinHttpTimeouts {
  int resolve_ms = 0;  // 0: no limit
  int connect_ms = 60000;
  int send_ms = 30000;
  int receive_ms = 30000;
};

// Takes a response body as it arrives, so that the request never holds it whole.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A new attempt starts: what an earlier attempt delivered is void.
  virtual void Restart() = 0;
  // One chunk of the body of a response with this status. A non-zero system error ends the
  // request without further attempts.
  virtual int32_t Write(int status, std::string_view bytes) = 0;
};

class WinHttpRequest {
 public:
  explicit WinHttpRequest(std::string url);
  ~WinHttpRequest();
  WinHttpRequest(const WinHttpRequest&) = delete;
  WinHttpRequest& operator=(const WinHttpRequest&) = delete;

  // CR LF separated "Name: value" lines; lines of the same name are merged with "; ".
  void set_headers(std::string block) { headers_ = std::move(block); }
  void set_body(std::string body) { request_body_ = std::move(body); }
  void set_timeouts(const WinHttpTimeouts& t) { timeouts_ = t; }
  // Called with the percentage received, only when the response has a Content-Length.
  void set_progress_callback(std::function<void(double)> cb) { progress_ = std::move(cb); }
  // A fixed charset is not replaced by the response's.
  void set_fixed_charset(std::string charset);
  // The body goes to the sink (which must outlive Send) instead of body(); text() stays empty.
  void set_body_sink(BodySink* sink) { sink_ = sink; }
  // Scheme and size of what may be fetched. A body held in memory is always capped at
  // kMaxAnswerBytes; a larger one fails with kFileTooLarge without further attempts.
  void set_limits(const DownloadLimits& limits) { limits_ = limits; }

  // method "GET" or "POST" (any case); binary keeps the body undecoded. True when an attempt
  // received a response, whatever its status. Results and last_error() describe this call only.
  bool Send(std::string_view method, bool binary);

  int32_t status_code() const;  // parsed status text, 404 when none
  const std::string& status_text() const { return status_text_; }
  int32_t last_error() const { return last_error_; }
  const std::string& raw_headers() const { return raw_headers_; }
  uint64_t content_length() const { return content_length_; }
  const std::string& charset() const { return charset_; }
  const std::string& cookies() const { return cookies_; }
  const std::string& body() const { return body_; }
  const std::wstring& text() const { return text_; }

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnTransferInfo(void* self,
                            long long dltotal,
                            long long dlnow,
                            long long ultotal,
                            long long ulnow);

  bool OpenSession();
  bool CheckUrl();
  void ClearResults();
  void Configure(const std::string& method, curl_slist* headers);
  void ParseHeaderBlock();
  void RecordStatus();
  void ReportProgress();
  void DiscoverProxy();

  std::string url_;
  std::string headers_;
  std::string request_body_;
  WinHttpTimeouts timeouts_;
  std::function<void(double)> progress_;
  bool charset_fixed_ = false;
  BodySink* sink_ = nullptr;
  int32_t sink_error_ = 0;
  DownloadLimits limits_;
  uint64_t max_body_ = 0;  // of this call; 0: none
  bool too_large_ = false;

  CurlEasy session_;   // opened lazily, reused for the object's lifetime
  std::string proxy_;  // empty: direct
  std::string no_proxy_;
  bool https_ = false;
  // Send/receive limits: no byte moved for that long once connected.
  std::chrono::steady_clock::time_point last_activity_;
  long long last_bytes_ = 0;

  std::string raw_headers_;
  std::string status_text_;
  int32_t last_error_ = 0;
  uint64_t content_length_ = 0;
  int response_status_ = 0;  // of the response being received
  uint64_t received_ = 0;    // body bytes of this attempt
  std::string charset_ = "utf-8";
  std::string cookies_;
  std::string body_;
  std::wstring text_;
};

// Merges header lines of the same name (case-insensitive) with "; ", keeping first-seen order.
std::string MergeHeaderBlock(std::string_view block);
// Joins the values of all "Set-Cookie:" lines with "; ", trimmed, ended with ";" (empty: none).
std::string CollectCookies(std::string_view raw_headers);

}  // namespace net
