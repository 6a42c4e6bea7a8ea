/*
 * Carries out a GET into a file or a POST through WinHttpRequest and copies the outcome into an
 * HttpResponse. Both functions create the monitoring record before sending and report it last,
 * once the result is final.
 */
#include "src/common/net/win_http.h"

#include "src/common/net/cgi_monitor.h"
#include "src/common/net/download_file.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace net {

HttpResponse WinHttpDownload(const std::string& url,
                             const std::wstring& file_path,
                             std::function<void(double)> progress,
                             std::optional<WinHttpTimeouts> timeouts,
                             const DownloadLimits& limits) {
  CgiMonitorRecord record(url, "Download", "null");
  // Declared before the request, which keeps a pointer to it as body sink, so that the file is
  // destroyed after the request.
  DownloadFile file(platform::ToHostPath(file_path));
  WinHttpRequest request(url);
  request.set_progress_callback(std::move(progress));
  if (timeouts)
    request.set_timeouts(*timeouts);
  request.set_body_sink(&file);
  request.set_limits(limits);
  request.Send("GET", /*binary=*/true);
  HttpResponse r;
  r.header = request.raw_headers();
  r.http_code = request.status_code();
  r.error_code = request.last_error();
  // Only a whole, successful answer replaces the target; otherwise the temporary file goes.
  if (!IsFailure(r)) {
    // A failed commit turns a successful transfer into an error, and it comes before Report so
    // that the record receives the final code.
    if (int32_t err = file.Commit(); err != 0)
      r.error_code = err;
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
  // The length counts bytes, not characters: a body of one three-byte UTF-8 character gives 3.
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
