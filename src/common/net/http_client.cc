#include "src/common/net/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "src/common/base/logger.h"
#include "src/common/net/cgi_monitor.h"
#include "src/common/net/curl_handles.h"
#include "src/common/net/file_open.h"
#include "src/common/net/net_limits.h"
#include "src/common/net/tls_options.h"
#include "src/platform/paths.h"

namespace net {

namespace {

constexpr const char* kBusinessId = "pc_plv";

CurlEasy NewHandle() {
  EnsureCurlGlobalInit();
  return CurlEasy(curl_easy_init());
}

// Header lines; a server that sends them without end is cut off like an over-long answer.
size_t AppendTo(char* data, size_t size, size_t count, void* target) {
  auto* text = static_cast<std::string*>(target);
  if (text->size() + size * count > kMaxAnswerBytes)
    return 0;
  text->append(data, size * count);
  return size * count;
}

// Where an answer goes and how much of it may come.
struct BodyTarget {
  std::string* text = nullptr;  // held in memory...
  FILE* file = nullptr;         // ...or written to a file
  uint64_t max_bytes = 0;       // 0: no limit
  uint64_t received = 0;
  bool too_large = false;
};

size_t TakeBody(char* data, size_t size, size_t count, void* target) {
  auto* t = static_cast<BodyTarget*>(target);
  const size_t n = size * count;
  if (t->max_bytes != 0 && t->received + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->received += n;
  if (t->text) {
    t->text->append(data, n);
    return n;
  }
  return std::fwrite(data, 1, n, t->file);
}

// An answer cut at its limit fails as one that is too large, whatever libcurl made of it.
CURLcode LimitCode(CURLcode code, const BodyTarget& t) {
  return t.too_large ? CURLE_FILESIZE_EXCEEDED : code;
}

void SetBodyLimit(CURL* curl, BodyTarget* t) {
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TakeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  // An announced length above the limit fails before the first byte.
  if (t->max_bytes != 0)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->max_bytes));
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

void SetHeaderCapture(CURL* curl, HttpResponse* r) {
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendTo);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r->header);
}

void Finish(CURL* curl, CURLcode code, HttpResponse* r) {
  r->error_code = static_cast<int32_t>(code);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  r->http_code = static_cast<int32_t>(status);
}

// Windows path (or UTF-8 text of one) to the host file; nullopt when it names no host file.
std::optional<std::filesystem::path> HostFile(const std::wstring& path) {
  return platform::ToHostPath(path);
}

}  // namespace

HttpResponse HttpPost(const std::string& url, const std::string& body) {
  std::vector<std::string> headers = {
      "Content-Type: ",
      "Content-Length: " + std::to_string(body.size()),
      std::string("Vov-Access-Businessid: ") + kBusinessId,
  };
  return HttpPostWithHeaders(url, headers, body);
}

HttpResponse HttpPostWithHeaders(const std::string& url,
                                 const std::vector<std::string>& headers,
                                 const std::string& body) {
  CgiMonitorRecord record(url, "Post", body);
  HttpResponse r;
  CurlSlist list;  // outlives the handle that points at it
  CurlEasy curl = NewHandle();
  if (!curl) {
    r.error_code = CURLE_BAD_FUNCTION_ARGUMENT;
    record.Report(r);
    return r;
  }
  for (const auto& h : headers) {
    if (!SlistAppend(list, h.c_str())) {
      r.error_code = CURLE_OUT_OF_MEMORY;
      record.Report(r);
      return r;
    }
  }
  CURL* c = curl.get();
  BodyTarget target{&r.body, nullptr, kMaxAnswerBytes};
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  SetBodyLimit(c, &target);
  SetHeaderCapture(c, &r);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  ApplyTimeLimits(c, 1L, static_cast<long>(GetTimeLimits().answer.count()));
  ApplyTlsOptions(c);
  Finish(c, LimitCode(curl_easy_perform(c), target), &r);
  if (target.too_large) {
    NLOG("answer larger than {} bytes refused", kMaxAnswerBytes);
    r.body.clear();
  }
  curl.reset();
  record.Report(r);
  return r;
}

HttpResponse HttpDownload(const std::string& url,
                          const std::wstring& file_path,
                          const DownloadLimits& limits) {
  CgiMonitorRecord record(url, "Download", "null");
  HttpResponse r;
  auto host = HostFile(file_path);
  UniqueFile file(host ? OpenForWriting(*host, /*exclusive=*/false) : nullptr);
  if (!file) {
    r.error_code = host ? errno : ENOENT;
    NLOG("open download file fail, errno {}", r.error_code);
    return r;
  }
  CurlEasy curl = NewHandle();
  if (!curl) {
    r.error_code = CURLE_BAD_FUNCTION_ARGUMENT;
    record.Report(r);
    return r;
  }
  CURL* c = curl.get();
  BodyTarget target{nullptr, file.get(), limits.max_bytes};
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  SetBodyLimit(c, &target);
  SetHeaderCapture(c, &r);
  const char* schemes = limits.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  ApplyTimeLimits(c, kDownloadLowSpeedBytes, 0);
  ApplyTlsOptions(c);
  CURLcode code = LimitCode(curl_easy_perform(c), target);
  if (target.too_large)
    NLOG("download larger than {} bytes stopped", limits.max_bytes);
  // The last buffered bytes reach the disk only here; losing them is a failed write.
  if (std::fclose(file.release()) != 0 && code == CURLE_OK)
    code = CURLE_WRITE_ERROR;
  Finish(c, code, &r);
  curl.reset();
  record.Report(r);
  return r;
}

HttpResponse HttpUploadFile(const std::string& url, const std::wstring& file_path) {
  // The file goes out from disk as curl reads it; telemetry gets only its first bytes.
  std::optional<std::filesystem::path> host = HostFile(file_path);
  std::string excerpt;
  bool readable = false;
  if (host) {
    std::ifstream in(*host, std::ios::binary);
    if (in) {
      excerpt.resize(kMonitorFieldCap);
      in.read(excerpt.data(), static_cast<std::streamsize>(excerpt.size()));
      excerpt.resize(static_cast<size_t>(in.gcount()));
      readable = !in.bad();
    }
  }
  CgiMonitorRecord record(url, "Post", std::move(excerpt));
  HttpResponse r;
  CurlEasy curl = NewHandle();
  CurlMime form(curl ? curl_mime_init(curl.get()) : nullptr);
  if (!curl || !form) {
    r.error_code = curl ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
    record.Report(r);
    return r;
  }
  CURL* c = curl.get();
  curl_mimepart* part = curl_mime_addpart(form.get());
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form.get());
  curl_mime_name(part, "file");
  if (!readable || !AttachFileData(part, *host))
    curl_mime_data(part, "", 0);
  curl_mime_filename(part, "data");  // after filedata, which names the part after the file
  curl_mime_type(part, "application/octet-stream");

  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
  // Logs and machine facts travel only encrypted.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  ApplyTimeLimits(c, 1L, 0);
  ApplyTlsOptions(c);
  SetHeaderCapture(c, &r);
  // The answer is not kept, but it must not land on our stdout either.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  Finish(c, curl_easy_perform(c), &r);
  curl.reset();  // before the form it points at
  form.reset();
  record.Report(r);
  return r;
}

}  // namespace net
