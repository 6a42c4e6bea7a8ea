#pragma once
// A one-thread TCP server on 127.0.0.1 (port 0) for uploader tests: reads each connection to the
// end of the client's data, then lets the handler answer (or not) before closing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace pharox {

class LoopbackServer {
 public:
  // Returns the bytes to send back before closing.
  using Handler = std::function<std::string(const std::string& received)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 16);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0)
        continue;
      ++connections_;
      std::string received;
      char buffer[4096];
      ssize_t n;
      while ((n = recv(client, buffer, sizeof(buffer), 0)) > 0)
        received.append(buffer, n);
      const std::string answer = handler_(received);
      if (!answer.empty())
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace pharox
