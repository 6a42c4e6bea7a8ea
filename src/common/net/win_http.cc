#include "src/common/net/win_http.h"

#include <cerrno>
#include <fstream>

#include "src/common/base/logger.h"
#include "src/common/net/cgi_monitor.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace net {

namespace {

int32_t SystemErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return winerr::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return winerr::kAccessDenied;
    default:
      return winerr::kWriteFault;
  }
}

// A body that cannot be stored must not pass for a successful download.
int32_t WriteBody(const std::wstring& file_path, const std::string& body) {
  auto host = platform::ToHostPath(file_path);
  if (!host)
    return winerr::kPathNotFound;
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  if (!out)
    return SystemErrorOf(errno);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.close();
  return out ? 0 : winerr::kWriteFault;
}

}  // namespace

HttpResponse WinHttpDownload(const std::string& url,
                             const std::wstring& file_path,
                             std::function<void(double)> progress,
                             std::optional<WinHttpTimeouts> timeouts) {
  CgiMonitorRecord record(url, "Download", "null");
  WinHttpRequest request(url);
  request.set_progress_callback(std::move(progress));
  if (timeouts)
    request.set_timeouts(*timeouts);
  request.Send("GET", /*binary=*/true);
  HttpResponse r;
  r.header = request.raw_headers();
  r.http_code = request.status_code();
  r.error_code = request.last_error();
  if (!request.body().empty()) {
    if (int32_t err = WriteBody(file_path, request.body()); err != 0) {
      NLOG("write download file fail, error {}", err);
      r.error_code = err;
    }
  }
  record.Report(r);
  return r;
}

HttpResponse WinHttpPost(const std::string& url,
                         const std::string& body,
                         const std::string& content_type) {
  CgiMonitorRecord record(url, "Post", body);
  WinHttpRequest request(url);
  request.set_body(body);
  request.set_headers("Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: " +
                      content_type + "\r\nVov-Access-Businessid: pc_plv\r\n");
  request.Send("POST", /*binary=*/false);
  HttpResponse r;
  r.body = platform::WideToUtf8(request.text());
  r.header = request.raw_headers();
  r.http_code = request.status_code();
  r.error_code = request.last_error();
  record.Report(r);
  return r;
}

}  // namespace net
