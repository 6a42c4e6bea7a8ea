#pragma once
// The "cgi_monitor" event that ends every HTTP operation. The net library sits below the
// installer's event reporter, so the reporter plugs itself in as a sink at boot; without a sink
// the event is dropped.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/common/net/http_response.h"

namespace net {

using MonitorParams = std::vector<std::pair<std::string, std::string>>;
// The sink reports the event with priority 0 and without the installer's common fields.
using MonitorSink = std::function<void(std::string_view event, const MonitorParams& params)>;

// Replaces the sink (an empty function removes it). Thread-safe.
void SetMonitorSink(MonitorSink sink);

// Cap of each body and response field of the failure event: a whole upload cannot fit a
// telemetry frame.
inline constexpr size_t kMonitorFieldCap = 4096;

class CgiMonitorRecord {
 public:
  // method is "Download" or "Post"; request_body is the POST body, the uploaded file content, or
  // "null" for downloads.
  CgiMonitorRecord(std::string url, std::string method, std::string request_body);

  // Builds the parameters for the final result (success or failure variant).
  MonitorParams BuildParams(const HttpResponse& response) const;
  // Builds and hands the event to the sink.
  void Report(const HttpResponse& response) const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::string url_;
  std::string method_;
  std::string request_body_;
};

// Cuts text to at most `cap` bytes without splitting a UTF-8 sequence.
std::string CapField(std::string_view text, size_t cap = kMonitorFieldCap);

}  // namespace net
