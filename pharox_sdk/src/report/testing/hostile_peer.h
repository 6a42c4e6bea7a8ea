#pragma once
// A collector that misbehaves, on 127.0.0.1 (port 0): it reads each upload to the client's end of
// data and then trickles, floods or stays silent. Each connection has its own thread; every
// behaviour ends by itself (after `limit`) so that a client without limits fails its test instead
// of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pharox {

class HostilePeer {
 public:
  enum class Mode {
    kTrickle,  // one byte every 2 seconds
    kFlood,    // bytes as fast as the client takes them (at most 64 MiB)
    kSilent,   // nothing, the connection stays open
  };

  explicit HostilePeer(Mode mode, std::chrono::seconds limit = std::chrono::seconds(15))
      : mode_(mode), limit_(limit) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 16);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~HostilePeer() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : connections_)
      t.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return accepted_.load(); }
  // Bytes of answer sent over all connections.
  long long bytes_sent() const { return sent_.load(); }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        continue;
      ++accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, client] { Serve(client); });
    }
  }

  // Sleeps in short steps; false once the peer is told to stop or its limit has passed.
  bool Pause(std::chrono::milliseconds d, std::chrono::steady_clock::time_point end) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_ || std::chrono::steady_clock::now() >= end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void Serve(int client) {
    const auto end = std::chrono::steady_clock::now() + limit_;
    char buffer[4096];
    // The upload first, up to the client's shutdown of its sending side.
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      if (recv(client, buffer, sizeof(buffer), 0) <= 0)
        break;
    }
    const std::string block(64 * 1024, 'f');
    long long flooded = 0;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      if (mode_ == Mode::kTrickle) {
        if (send(client, "t", 1, MSG_NOSIGNAL) != 1)
          break;
        ++sent_;
        if (!Pause(std::chrono::seconds(2), end))
          break;
      } else if (mode_ == Mode::kFlood) {
        pollfd p{client, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0)
          continue;
        const ssize_t n = send(client, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if ((n < 0 && errno != EAGAIN) || flooded > (64LL << 20))
          break;
        if (n > 0) {
          flooded += n;
          sent_ += n;
        }
      } else if (!Pause(std::chrono::milliseconds(100), end)) {
        break;
      }
    }
    close(client);
  }

  Mode mode_;
  std::chrono::seconds limit_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<long long> sent_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace pharox
