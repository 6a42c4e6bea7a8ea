#pragma once
// DIR/requests.jsonl: one JSON object per received request (path, query, headers, body), written
// before the answer so a client that got its answer finds its line.
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace devserver {

class RequestLog {
 public:
  explicit RequestLog(std::filesystem::path file) : file_(std::move(file)) {}
  void Append(const std::string& scheme, const httplib::Request& req);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

std::string Md5Hex(const std::string& data);

}  // namespace devserver
