#include "src/common/net/win_http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "src/common/base/logger.h"
#include "src/common/net/text_decode.h"
#include "src/common/net/tls_options.h"
#include "src/platform/text.h"

namespace net {

namespace {

// The first try counts, so at most two retries follow it.
constexpr int kAttempts = 3;
// Both bounds are inclusive. The path bound covers the query too: a path of 1290 characters with a
// query of 10 makes 1301 with the question mark and is refused.
constexpr size_t kMaxHost = 260;
constexpr size_t kMaxPath = 1300;
constexpr const char* kUserAgent = "nimbrel_install";

// Header lines reach the callback with their line end.
constexpr std::string_view kHeaderBlanks = " \t\r\n";

// Passes views into block, so f must copy what it keeps. A final line end yields no extra empty
// line, but a blank line in the middle reaches f as an empty view.
template <typename F>
void ForEachLine(std::string_view block, F f) {
  while (!block.empty()) {
    size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos)
      break;
    block.remove_prefix(end + 1);
  }
}

// Codes not listed become kInternalError. The write error that libcurl reports when OnHeader or
// OnBody refuses data needs no entry, because Send handles those refusals by their flags first.
int32_t MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return winerr::kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return winerr::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:  // only the idle limit aborts
      return winerr::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
      return winerr::kSecureFailure;
    case CURLE_URL_MALFORMAT:
      return winerr::kInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return winerr::kUnrecognizedScheme;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return winerr::kInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
      return winerr::kRedirectFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return winerr::kConnectionError;
    case CURLE_OUT_OF_MEMORY:
      return winerr::kNotEnoughMemory;
    default:
      return winerr::kInternalError;
  }
}

// Failures before the request left the machine: the moment to look for a proxy.
bool IsSendFailure(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
         code == CURLE_SEND_ERROR || code == CURLE_SSL_CONNECT_ERROR ||
         code == CURLE_OPERATION_TIMEDOUT;
}

std::string EnvValue(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, and the next name is tried.
    if (v && *v)
      return v;
  }
  return {};
}

}  // namespace

std::string MergeHeaderBlock(std::string_view block) {
  // A vector with a linear search, not a map, keeps the first-seen order and the first spelling of
  // a name: "A: 1" followed by "a: 2" becomes "A: 1; 2".
  std::vector<std::pair<std::string, std::string>> merged;
  ForEachLine(block, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos)
      return;
    std::string name(platform::TrimString(line.substr(0, colon), kHeaderBlanks));
    std::string value(platform::TrimString(line.substr(colon + 1), kHeaderBlanks));
    auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& p) {
      return platform::EqualsIgnoreCaseAscii(p.first, name);
    });
    if (it == merged.end()) {
      merged.emplace_back(std::move(name), std::move(value));
    } else if (!value.empty()) {
      // An empty first value is replaced without a leading separator, and an empty later value
      // adds nothing.
      it->second += it->second.empty() ? value : "; " + value;
    }
  });
  std::string out;
  for (const auto& [name, value] : merged)
    out += name + ": " + value + "\r\n";
  return out;
}

std::string CollectCookies(std::string_view raw_headers) {
  std::string joined;
  ForEachLine(raw_headers, [&](std::string_view line) {
    if (!platform::StartsWithIgnoreCaseAscii(line, "Set-Cookie:"))
      return;
    if (!joined.empty())
      joined += "; ";
    // 11 is the length of "Set-Cookie:". Attributes such as Path stay in the joined text.
    joined += platform::TrimString(line.substr(11), kHeaderBlanks);
  });
  std::string trimmed(platform::TrimString(joined, kHeaderBlanks));
  // Without any cookie text the result is empty rather than a lone semicolon.
  if (trimmed.empty())
    return {};
  return trimmed + ";";
}

WinHttpRequest::WinHttpRequest(std::string url) : url_(std::move(url)) {}

WinHttpRequest::~WinHttpRequest() = default;

void WinHttpRequest::set_fixed_charset(std::string charset) {
  charset_ = std::move(charset);
  charset_fixed_ = true;
}

// A real 404 and a missing status both give 404 here; status_text() is empty only in the second
// case.
int32_t WinHttpRequest::status_code() const {
  if (status_text_.empty())
    return 404;
  return static_cast<int32_t>(std::strtol(status_text_.c_str(), nullptr, 10));
}

bool WinHttpRequest::OpenSession() {
  if (session_)
    return true;
  // The global initialisation has to come before the first easy handle is made.
  EnsureCurlGlobalInit();
  session_.reset(curl_easy_init());
  if (!session_)
    last_error_ = winerr::kNotEnoughMemory;
  return session_ != nullptr;
}

bool WinHttpRequest::CheckUrl() {
  CurlUrl u(curl_url());
  // Any scheme parses: which ones are served is decided below, not by what this curl was built
  // with (the Windows one speaks HTTP only and would call an ftp URL malformed).
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    last_error_ = winerr::kInvalidUrl;
    return false;
  }
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &text, 0) == CURLUE_OK && text)
      out = text;
    curl_free(text);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  if ((scheme != "http" || limits_.https_only) && scheme != "https") {
    last_error_ = winerr::kUnrecognizedScheme;
    return false;
  }
  std::string path = part(CURLUPART_PATH);
  std::string query = part(CURLUPART_QUERY);
  if (!query.empty())
    path += "?" + query;
  if (part(CURLUPART_HOST).size() > kMaxHost || path.size() > kMaxPath) {
    last_error_ = winerr::kInsufficientBuffer;
    return false;
  }
  https_ = scheme == "https";
  return true;
}

// last_error_ is left alone on purpose: Send calls this between attempts and after the last
// failure, when the recorded error must survive.
void WinHttpRequest::ClearResults() {
  raw_headers_.clear();
  status_text_.clear();
  content_length_ = 0;
  response_status_ = 0;
  received_ = 0;
  cookies_.clear();
  body_.clear();
  text_.clear();
}

// libcurl calls this once per header line and aborts the transfer when the return value differs
// from size * count. The data has no terminating zero, hence the string copies before the number
// parsing.
size_t WinHttpRequest::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<WinHttpRequest*>(self);
  std::string_view line(data, size * count);
  if (platform::StartsWithIgnoreCaseAscii(line, "HTTP/")) {
    // A new response (after a redirect or an interim answer) starts a new header block.
    r->raw_headers_.clear();
    // Otherwise the length of a redirect's own body would distort the progress of the final
    // answer.
    r->content_length_ = 0;
    // The number after the first space is the status: "HTTP/1.1 302 Found" gives 302. OnBody hands
    // it to the sink.
    size_t space = line.find(' ');
    r->response_status_ = space == std::string_view::npos
                              ? 0
                              : std::atoi(std::string(line.substr(space + 1)).c_str());
  }
  if (r->raw_headers_.size() + line.size() > kMaxAnswerBytes) {
    r->too_large_ = true;
    return 0;
  }
  r->raw_headers_.append(line);
  if (platform::StartsWithIgnoreCaseAscii(line, "Content-Length:")) {
    r->content_length_ = std::strtoull(
        std::string(platform::TrimString(line.substr(15), kHeaderBlanks)).c_str(), nullptr, 10);
  }
  return size * count;
}

size_t WinHttpRequest::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<WinHttpRequest*>(self);
  const size_t n = size * count;
  // Checked before anything is stored: with a limit of 1000 and 900 bytes received, a chunk of 200
  // is refused whole. A limit of 0 means none.
  if (r->max_body_ != 0 && r->received_ + n > r->max_body_) {
    r->too_large_ = true;
    return 0;  // stops the transfer
  }
  if (r->sink_) {
    r->sink_error_ = r->sink_->Write(r->response_status_, std::string_view(data, n));
    if (r->sink_error_ != 0)
      return 0;  // stops the transfer
  } else {
    r->body_.append(data, n);
  }
  // Counted only after the chunk was stored, so reported progress never runs ahead of what the
  // sink has accepted.
  r->received_ += n;
  r->ReportProgress();
  return n;
}

int WinHttpRequest::OnTransferInfo(void* self,
                                   long long,
                                   long long dlnow,
                                   long long,
                                   long long ulnow) {
  auto* r = static_cast<WinHttpRequest*>(self);
  auto now = std::chrono::steady_clock::now();
  curl_off_t pretransfer = 0;
  // This time stays 0 until the connection and TLS handshake are done. Until then the idle clock
  // keeps restarting, and the connect limit applies instead.
  curl_easy_getinfo(r->session_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  long long bytes = dlnow + ulnow;
  if (pretransfer == 0 || bytes != r->last_bytes_) {  // still connecting, or data moved
    r->last_bytes_ = bytes;
    r->last_activity_ = now;
    return 0;
  }
  // Waiting for the server to take the body counts against the send limit, else receive.
  long limit = CapMs(ulnow == 0 && !r->request_body_.empty() ? r->timeouts_.send_ms
                                                             : r->timeouts_.receive_ms);
  if (limit <= 0)
    return 0;
  // A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which MapCurlError turns
  // into kTimeout.
  return now - r->last_activity_ > std::chrono::milliseconds(limit) ? 1 : 0;
}

// OnBody calls this per chunk and Send once more at the end, so the last percentage can repeat.
// The check for a zero length avoids the division and keeps chunked answers silent.
void WinHttpRequest::ReportProgress() {
  if (progress_ && content_length_ != 0)
    progress_(static_cast<double>(received_) * 100.0 / static_cast<double>(content_length_));
}

void WinHttpRequest::Configure(const std::string& method, curl_slist* headers) {
  CURL* c = session_.get();
  // Drops the options of the previous attempt but keeps live connections, so every option must be
  // set again below.
  curl_easy_reset(c);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &WinHttpRequest::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WinHttpRequest::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so request_body_ must not change during the
    // transfer. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request_body_.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // Redirects are followed as WinHTTP does by default, never from HTTPS down to HTTP.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https_ ? "https" : "http,https");
  // libcurl has no separate resolve limit: the connect limit covers both. Send and receive
  // limits are watched by OnTransferInfo; they restart with every byte, so a trickle is bounded
  // by the whole-exchange limit (answers held in memory) or the low-speed floor (downloads).
  long connect_ms = static_cast<long>(timeouts_.connect_ms) +
                    (timeouts_.connect_ms > 0 ? timeouts_.resolve_ms : 0);
  // A resolve limit of 5000 and a connect limit of 60000 add up to 65000. Without a connect limit
  // the resolve limit is dropped, as it would otherwise cut the connecting short.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, CapMs(connect_ms));
  const TimeLimits limits = GetTimeLimits();
  if (sink_) {
    // The stall limit is in milliseconds and the option takes whole seconds: 1500 becomes 1, and
    // 500 becomes 0, raised to 1 because 0 would switch the check off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kDownloadLowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(limits.stall.count() / 1000)));
    if (const long whole = BoundByDeadline(0); whole > 0)
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, whole);
  } else {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     BoundByDeadline(static_cast<long>(limits.answer.count())));
  }
  // Starts the idle clock afresh, so time spent in an earlier attempt is not counted.
  last_activity_ = std::chrono::steady_clock::now();
  last_bytes_ = 0;
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &WinHttpRequest::OnTransferInfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  // Progress calls are off by default; without this OnTransferInfo would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Direct unless a proxy was discovered (an empty string also keeps libcurl off the env).
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_.c_str());
  if (!proxy_.empty() && !no_proxy_.empty())
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy_.c_str());
  ApplyTlsOptions(c);
}

void WinHttpRequest::DiscoverProxy() {
  std::string proxy = https_ ? EnvValue({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                             : EnvValue({"http_proxy", "all_proxy", "ALL_PROXY"});
  // Nothing found, or the proxy already in use: the next attempt takes the same route as the last.
  if (proxy.empty() || proxy == proxy_)
    return;
  NLOG("send failed, using proxy {}", proxy);
  proxy_ = proxy;
  no_proxy_ = EnvValue({"no_proxy", "NO_PROXY"});
}

void WinHttpRequest::ParseHeaderBlock() {
  if (!charset_fixed_) {
    size_t pos = raw_headers_.find("charset=");
    if (pos != std::string::npos) {
      size_t start = pos + 8;
      size_t end = raw_headers_.find_first_of("; \t\r\n", start);
      // If no delimiter follows, end is npos and the length runs past the string, so substr takes
      // the rest.
      std::string value = raw_headers_.substr(start, end - start);
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      if (!value.empty())
        charset_ = value;
    }
  }
  cookies_ = CollectCookies(raw_headers_);
}

void WinHttpRequest::RecordStatus() {
  long status = 0;
  // libcurl gives 0 when no response line arrived, which leaves the text empty.
  curl_easy_getinfo(session_.get(), CURLINFO_RESPONSE_CODE, &status);
  status_text_ = status > 0 ? std::to_string(status) : std::string();
}

bool WinHttpRequest::Send(std::string_view method_in, bool binary) {
  // Each call reports its own outcome, never an error left from an earlier call.
  last_error_ = 0;
  ClearResults();
  if (url_.empty()) {
    last_error_ = winerr::kPathNotFound;
    return false;
  }
  std::string method(method_in);
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (method != "GET" && method != "POST") {
    last_error_ = winerr::kInvalidParameter;
    return false;
  }
  if (!OpenSession() || !CheckUrl())
    return false;

  // libcurl stores only the pointer to this list, so it has to outlive the whole attempt loop.
  CurlSlist list;
  bool listed = true;
  ForEachLine(MergeHeaderBlock(headers_), [&](std::string_view line) {
    if (!line.empty() && listed)
      listed = SlistAppend(list, std::string(line).c_str());
  });
  // WinHTTP sends the body at once.
  if (!listed || !SlistAppend(list, "Expect:")) {
    last_error_ = winerr::kNotEnoughMemory;
    return false;
  }
  bool ok = false;
  bool refused = false;
  // A sink gets the caller's limit, a body in memory the fixed one.
  max_body_ = sink_ ? limits_.max_bytes : kMaxAnswerBytes;
  for (int attempt = 0; attempt < kAttempts && !ok && !refused; ++attempt) {
    // Removes the partial body and headers of a failed attempt, so they cannot mix with the new
    // answer.
    ClearResults();
    sink_error_ = 0;
    too_large_ = false;
    if (sink_)
      sink_->Restart();
    Configure(method, list.get());
    CURLcode code = curl_easy_perform(session_.get());
    if (code != CURLE_OK && too_large_) {
      // The same server would send the same again.
      last_error_ = winerr::kFileTooLarge;
      NLOG("winhttp answer larger than {} bytes refused", max_body_);
      RecordStatus();
      body_.clear();
      refused = true;
      continue;
    }
    // Headers and status are still recorded: the server did answer, only storing failed.
    if (code != CURLE_OK && sink_error_ != 0) {
      // The body has nowhere to go; another attempt would meet the same target.
      last_error_ = sink_error_;
      NLOG("winhttp body not stored, error {}", last_error_);
      ParseHeaderBlock();
      RecordStatus();
      refused = true;
      continue;
    }
    if (code != CURLE_OK) {
      last_error_ = MapCurlError(code);
      NLOG("winhttp attempt {} fail, curl code {}, error {}", attempt + 1, static_cast<int>(code),
           last_error_);
      // Takes effect in the next attempt; after the last one, in the next Send on this object.
      if (IsSendFailure(code))
        DiscoverProxy();
      continue;
    }
    // Must precede DecodeBody, which uses the charset found in these headers.
    ParseHeaderBlock();
    RecordStatus();
    ReportProgress();
    if (!binary && !sink_)
      text_ = DecodeBody(body_, charset_);
    // Errors of the attempts before this one are history.
    last_error_ = 0;
    ok = true;
  }
  // The handle lives on after the list is freed, so it must not keep the pointer.
  curl_easy_setopt(session_.get(), CURLOPT_HTTPHEADER, nullptr);
  // After spent attempts a broken answer may have left a status and partial data; clearing them
  // makes status_code() 404. A refused answer keeps its status.
  if (!ok && !refused)
    ClearResults();
  return ok;
}

}  // namespace net
