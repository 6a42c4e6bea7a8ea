#pragma once
// Scenario switches, read from DIR/scenario.json on every request so a test can change the
// server's behaviour while it runs:
//   {"rules": [{"path": "/v3/pcplv_client_update", "times": 3, "status": 500, "body": "busy"}]}
// The first rule whose "path" (exact, or a prefix when it ends in '*') and optional "method"
// match, and whose "times" (absent: unlimited) is not used up, applies. Counters restart whenever
// the file's content changes.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

struct ScenarioAction {
  std::optional<int> status;             // answer this status...
  std::optional<std::string> body;       // ...with this body
  std::optional<std::string> body_file;  // ...or the bytes of this file (relative to DIR)
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  int delay_ms = 0;                                          // wait before answering
  long long close_after = -1;  // close the connection after this many body bytes (files and
                               // answers given here)
  long long stall_after = -1;  // pause after this many body bytes...
  int stall_ms = 0;            // ...for this long
  bool corrupt = false;        // flip the first byte of a served file (wrong MD5)
  bool chunked = false;        // no Content-Length (chunked transfer)
  bool no_ranges = false;      // ignore Range requests, no Accept-Ranges
};

class Scenario {
 public:
  explicit Scenario(std::filesystem::path file) : file_(std::move(file)) {}
  // The action for this request (counts it against the rule's "times").
  ScenarioAction Match(const std::string& method, const std::string& path);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::string last_text_;
  std::vector<int> used_;
};

}  // namespace devserver
