#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "pharox_sdk/src/report/pharox_config.h"
#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "pharox_sdk/src/report/uploader.h"

namespace pharox {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSocketBufferBytes = 65536;
constexpr size_t kReceiveChunk = 512;
// How often a wait looks whether the transport has begun to stop.
constexpr milliseconds kStopCheck{50};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0)
      close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An overall limit for one step of an upload. It starts long or short depending on whether the
// transport runs, and shrinks to the short one from the moment the transport is seen stopping.
class Deadline {
 public:
  Deadline(milliseconds running_limit,
           milliseconds stopping_limit,
           const std::function<bool()>& transport_running)
      : stopping_limit_(stopping_limit), transport_running_(transport_running) {
    const bool running = IsRunning();
    stop_seen_ = !running;
    end_ = Clock::now() + (running ? running_limit : stopping_limit);
  }

  // How long the next wait may last (at most kStopCheck); 0 once the limit has passed.
  int NextWaitMs() {
    const auto now = Clock::now();
    if (!stop_seen_ && !IsRunning()) {
      stop_seen_ = true;
      end_ = std::min(end_, now + stopping_limit_);
    }
    if (now >= end_)
      return 0;
    auto left = std::chrono::duration_cast<milliseconds>(end_ - now) + milliseconds(1);
    return static_cast<int>(std::min(left, kStopCheck).count());
  }

 private:
  bool IsRunning() const { return transport_running_ ? transport_running_() : true; }

  milliseconds stopping_limit_;
  const std::function<bool()>& transport_running_;
  bool stop_seen_ = false;
  Clock::time_point end_;
};

std::optional<uint32_t> SystemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
    return std::nullopt;
  const uint32_t addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return addr;
}

// getaddrinfo has no time limit, so the lookup runs on its own thread; when the deadline passes
// first the thread is left to finish alone with the state it shares.
std::optional<uint32_t> ResolveWithin(const std::string& host,
                                      const Ipv4Resolver& resolver,
                                      Deadline& deadline) {
  in_addr numeric{};
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1)
    return numeric.s_addr;
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<uint32_t> addr;
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, resolver] {
      std::optional<uint32_t> addr = resolver(host);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->addr = addr;
      lookup->done = true;
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    PHAROX_LOG(3, "name lookup thread failed: {}", e.what());
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->done) {
    const int wait_ms = deadline.NextWaitMs();
    if (wait_ms == 0) {
      PHAROX_LOG(3, "name lookup of {} timed out", host);
      return std::nullopt;
    }
    lookup->done_cv.wait_for(lock, milliseconds(wait_ms));
  }
  return lookup->addr;
}

// Polls for `events` until one is there (true) or the deadline passes or poll fails (false).
bool WaitFor(int fd, short events, Deadline& deadline) {
  while (true) {
    const int wait_ms = deadline.NextWaitMs();
    if (wait_ms == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, wait_ms);
    if (rc > 0)
      return true;
    if (rc < 0 && errno != EINTR)
      return false;
  }
}

bool ConnectWithin(int fd, const sockaddr_in& addr, Deadline& deadline) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
    return true;
  if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, deadline))
    return false;
  int error = 0;
  socklen_t len = sizeof(error);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool SendAll(int fd, const std::string& data, Deadline& deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, deadline))
      continue;
    return false;
  }
  return true;
}

// Reads until the peer closes. The answer of a valid server is one frame, so more than a frame
// can hold, or a peer that keeps the connection open past the deadline, fails the upload.
bool ReceiveAll(int fd, std::string* response, Deadline& deadline) {
  char chunk[kReceiveChunk];
  while (true) {
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n == 0)
      return true;
    if (n > 0) {
      if (response->size() + static_cast<size_t>(n) > kMaxResponseBytes) {
        PHAROX_LOG(3, "response larger than {} bytes", kMaxResponseBytes);
        return false;
      }
      response->append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN && WaitFor(fd, POLLIN, deadline))
      continue;
    PHAROX_LOG(3, "recv failed with error: {}\n", errno);
    return false;
  }
}

}  // namespace

TcpUploader::TcpUploader(std::function<bool()> transport_running, Ipv4Resolver resolver)
    : transport_running_(std::move(transport_running)),
      resolver_(resolver ? std::move(resolver) : Ipv4Resolver(&SystemResolve)) {}

bool TcpUploader::Upload(const std::string& host,
                         uint16_t port,
                         const std::string& package,
                         std::string* response) {
  const TcpUploadLimits& limits = kTcpUploadLimits;
  Deadline connect_deadline(limits.connect_running, limits.connect_stopping, transport_running_);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  std::optional<uint32_t> resolved = ResolveWithin(host, resolver_, connect_deadline);
  if (!resolved)
    return false;
  addr.sin_addr.s_addr = *resolved;

  Socket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd() < 0)
    return false;
  setsockopt(sock.fd(), SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
  setsockopt(sock.fd(), SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
  if (!ConnectWithin(sock.fd(), addr, connect_deadline))
    return false;

  Deadline exchange_deadline(limits.receive_running, limits.receive_stopping, transport_running_);
  if (!SendAll(sock.fd(), package, exchange_deadline))
    return false;
  shutdown(sock.fd(), SHUT_WR);
  return ReceiveAll(sock.fd(), response, exchange_deadline);
}

std::shared_ptr<Uploader> MakeUploader(int32_t transport_type,
                                       std::function<bool()> transport_running) {
  if (transport_type == kTransportTcp) {
    return std::make_shared<TcpUploader>(std::move(transport_running));
  }
  return std::make_shared<HttpUploader>();
}

}  // namespace pharox
