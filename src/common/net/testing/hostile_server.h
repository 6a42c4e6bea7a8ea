#pragma once
// A loopback server that misbehaves on purpose, for scenarios that hold the installer against a
// broken or malicious network: it answers without end, trickles, never answers, or sends an
// answer built to blow up when decoded. It speaks plain HTTP on paths it is told to spoil (other
// paths get a fixed JSON answer) or raw TCP as an event collector.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net::testing {

class HostileServer {
 public:
  enum class Mode {
    kEndless,       // an answer that never ends
    kTrickle,       // one byte every trickle_ms, for ever
    kNeverAnswers,  // takes the request, says nothing, keeps the connection open
    kRawAnswer,     // sends raw_answer, then closes
  };
  struct Behaviour {
    Mode mode = Mode::kEndless;
    bool http = true;
    // HTTP: only requests for this path misbehave; others get plain_body with status 200.
    std::string hostile_path;
    std::string plain_body = R"({"code":5,"msg":"closed"})";
    // HTTP endless answers announce this length (0: none, the connection end closes the body).
    unsigned long long announced_length = 0;
    int trickle_ms = 1000;
    std::string raw_answer;
  };

  explicit HostileServer(Behaviour behaviour);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Body bytes sent to clients so far.
  unsigned long long bytes_sent() const { return bytes_sent_.load(); }
  // The raw requests received (TCP: all bytes until the client's end or 64 KiB).
  std::vector<std::string> requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Misbehave(int fd, const std::string& head);
  bool SendAll(int fd, const char* data, size_t size);
  bool Stopping() const { return stopping_.load(); }

  Behaviour behaviour_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<unsigned long long> bytes_sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

}  // namespace net::testing
