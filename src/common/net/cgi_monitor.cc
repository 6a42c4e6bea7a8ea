/*
 * Times an HTTP operation from the construction of its record and hands the result to one
 * process-wide sink. Report copies the sink, builds the parameters from the response and calls it.
 * Failures also carry the bodies, header and codes, with the long texts cut by CapField.
 */
#include "src/common/net/cgi_monitor.h"

#include <mutex>

namespace net {

namespace {

std::mutex g_sink_mutex;
// Call with g_sink_mutex held, and keep it while using the reference.
MonitorSink& Sink() {
  static MonitorSink* sink = new MonitorSink();  // outlives late worker threads
  return *sink;
}

}  // namespace

void SetMonitorSink(MonitorSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  Sink() = std::move(sink);
}

std::string CapField(std::string_view text, size_t cap) {
  if (text.size() <= cap)
    return std::string(text);
  // When the cut lands inside a UTF-8 sequence, cut before its lead byte instead.
  size_t end = cap;
  // For "ab" plus a 3-byte character and cap 3, text[3] is a continuation byte, so end steps back
  // to the lead byte at 2 and "ab" remains. With no lead byte within four steps the text is cut
  // plainly at cap.
  for (int back = 0; back < 4 && end > 0; ++back) {
    unsigned char c = static_cast<unsigned char>(text[end]);
    if ((c & 0xC0) != 0x80) {
      if ((c & 0xC0) == 0xC0)
        return std::string(text.substr(0, end));
      break;
    }
    --end;
  }
  return std::string(text.substr(0, cap));
}

CgiMonitorRecord::CgiMonitorRecord(std::string url, std::string method, std::string request_body)
    : start_(std::chrono::steady_clock::now()),
      url_(std::move(url)),
      method_(std::move(method)),
      request_body_(std::move(request_body)) {}

MonitorParams CgiMonitorRecord::BuildParams(const HttpResponse& response) const {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start_)
                     .count();
  bool ok = !IsFailure(response);
  MonitorParams params = {
      {"cgi_request_url", url_},
      {"cgi_request_method", method_},
      {"cgi_request_comsume", std::to_string(elapsed)},
      {"cgi_request_result", ok ? "0" : "-1"},
  };
  if (!ok) {
    params.emplace_back("cgi_request_body", CapField(request_body_));
    params.emplace_back("cgi_request_http_code", std::to_string(response.http_code));
    params.emplace_back("cgi_request_error_code", std::to_string(response.error_code));
    params.emplace_back("cgi_request_response_body", CapField(response.body));
    params.emplace_back("cgi_request_response_header", CapField(response.header));
  }
  return params;
}

void CgiMonitorRecord::Report(const HttpResponse& response) const {
  // The sink runs on a copy without the lock, so it may call SetMonitorSink itself. A replaced
  // sink can therefore still be running after SetMonitorSink returns.
  MonitorSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    sink = Sink();
  }
  if (!sink)
    return;
  sink("cgi_monitor", BuildParams(response));
}

}  // namespace net
