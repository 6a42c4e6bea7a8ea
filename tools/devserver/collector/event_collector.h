#pragma once
// Development event collector: a TCP server that takes the reporting SDK's upload frames, unwraps
// the session key with its RSA private key, decrypts, inflates and decodes each event, appends it
// to <root>/events.jsonl and answers with a result frame.
//
// Behaviour is steered per connection by <root>/collector.json (optional):
//   {"result": -1, "times": 3, "mode": "answer" | "close", "delay_ms": 0}
// "result" is the answer's result code (0 accepts, -1 rejects); "mode": "close" closes the
// connection without answering; "delay_ms" waits before answering. With "times" the settings
// apply to that many connections only (the file counts down), after which the collector accepts.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace devserver {

// The development key pair's private half, kept beside these sources.
std::filesystem::path DevCollectorKeyPath();

struct UploadedEvent {
  std::string app_key;
  std::string event_code;
  int64_t event_time = 0;
  std::map<std::string, std::string> params;  // values as sent (escaped)
};

struct DecodedUpload {
  std::string session_key;
  std::vector<UploadedEvent> events;
};

// Parses one upload frame; nullopt (with *error) when any step fails.
std::optional<DecodedUpload> DecodeUploadFrame(std::string_view frame,
                                               std::string_view private_key_pem,
                                               std::string* error);

struct CollectorOptions {
  std::filesystem::path root;  // events.jsonl and collector.json live here
  std::string bind_address = "127.0.0.1";
  uint16_t port = 0;                  // 0: any free port
  std::filesystem::path private_key;  // empty: the development key
};

class EventCollector {
 public:
  explicit EventCollector(CollectorOptions options);
  ~EventCollector();
  EventCollector(const EventCollector&) = delete;
  EventCollector& operator=(const EventCollector&) = delete;

  // Reads the key, binds and starts serving; false (with *error) on failure.
  bool Start(std::string* error);
  void Stop();
  uint16_t port() const { return port_; }

  // Deployment values that point the SDK at this collector: event_host, event_port, the public
  // key PEM and a fallback session key pair wrapped with it.
  nlohmann::json DeploymentKeys(const std::string& host) const;

  int connections() const { return connections_.load(); }
  int stored_events() const { return stored_events_.load(); }
  int bad_frames() const { return bad_frames_.load(); }

 private:
  struct Behaviour {
    int32_t result = 0;
    bool close_without_answer = false;
    int delay_ms = 0;
  };

  void AcceptLoop();
  void Serve(int fd);
  Behaviour NextBehaviour();
  void Store(const DecodedUpload& upload);

  CollectorOptions options_;
  std::string private_key_pem_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex file_mutex_;  // events.jsonl and collector.json
  std::atomic<int> connections_{0};
  std::atomic<int> stored_events_{0};
  std::atomic<int> bad_frames_{0};
};

}  // namespace devserver
