#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "pharox_sdk/src/report/pharox_config.h"
#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "pharox_sdk/src/report/tcp_socket.h"
#include "pharox_sdk/src/report/uploader.h"

namespace pharox {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSocketBufferBytes = 65536;
constexpr size_t kReceiveChunk = 512;
// How often a wait looks whether the transport has begun to stop.
constexpr milliseconds kStopCheck{50};

using internal::SocketIo;
using internal::TcpSocket;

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
    end_ = SteadyClock::now() + (running ? running_limit : stopping_limit);
  }

  // How long the next wait may last (at most kStopCheck); 0 once the limit has passed.
  int NextWaitMs() {
    const auto now = SteadyClock::now();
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
  SteadyClock::time_point end_;
};

// getaddrinfo has no time limit, so the lookup runs on its own thread; when the deadline passes
// first the thread is left to finish alone with the state it shares.
std::optional<uint32_t> ResolveWithin(const std::string& host,
                                      const Ipv4Resolver& resolver,
                                      Deadline& deadline) {
  if (std::optional<uint32_t> numeric = internal::ParseIpv4(host))
    return numeric;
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

// Waits until the socket is ready (true), or the deadline passes or the wait fails (false).
bool WaitFor(TcpSocket& sock, bool writable, Deadline& deadline) {
  while (true) {
    const int wait_ms = deadline.NextWaitMs();
    if (wait_ms == 0)
      return false;
    const int rc = sock.WaitFor(writable, wait_ms);
    if (rc != 0)
      return rc > 0;
  }
}

bool ConnectWithin(TcpSocket& sock, uint32_t address, uint16_t port, Deadline& deadline) {
  const SocketIo io = sock.StartConnect(address, port);
  if (io == SocketIo::kDone)
    return true;
  return io == SocketIo::kWouldBlock && WaitFor(sock, true, deadline) && sock.Connected();
}

bool SendAll(TcpSocket& sock, const std::string& data, Deadline& deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    size_t n = 0;
    const SocketIo io = sock.Send(data.data() + sent, data.size() - sent, &n);
    if (io == SocketIo::kDone && n > 0) {
      sent += n;
      continue;
    }
    if (io == SocketIo::kInterrupted)
      continue;
    if (io == SocketIo::kWouldBlock && WaitFor(sock, true, deadline))
      continue;
    return false;
  }
  return true;
}

// Reads until the peer closes. The answer of a valid server is one frame, so more than a frame
// can hold, or a peer that keeps the connection open past the deadline, fails the upload.
bool ReceiveAll(TcpSocket& sock, std::string* response, Deadline& deadline) {
  char chunk[kReceiveChunk];
  while (true) {
    size_t n = 0;
    const SocketIo io = sock.Receive(chunk, sizeof(chunk), &n);
    if (io == SocketIo::kDone && n == 0)
      return true;
    if (io == SocketIo::kDone) {
      if (response->size() + n > kMaxResponseBytes) {
        PHAROX_LOG(3, "response larger than {} bytes", kMaxResponseBytes);
        return false;
      }
      response->append(chunk, n);
      continue;
    }
    if (io == SocketIo::kInterrupted)
      continue;
    if (io == SocketIo::kWouldBlock && WaitFor(sock, false, deadline))
      continue;
    PHAROX_LOG(3, "recv failed with error: {}\n", sock.LastError());
    return false;
  }
}

}  // namespace

TcpUploader::TcpUploader(std::function<bool()> transport_running, Ipv4Resolver resolver)
    : transport_running_(std::move(transport_running)),
      resolver_(resolver ? std::move(resolver) : Ipv4Resolver(&internal::SystemResolveIpv4)) {}

bool TcpUploader::Upload(const std::string& host,
                         uint16_t port,
                         const std::string& package,
                         std::string* response) {
  const TcpUploadLimits& limits = kTcpUploadLimits;
  Deadline connect_deadline(limits.connect_running, limits.connect_stopping, transport_running_);
  std::optional<uint32_t> resolved = ResolveWithin(host, resolver_, connect_deadline);
  if (!resolved)
    return false;
  TcpSocket sock;
  if (!sock.valid())
    return false;
  sock.SetBufferSizes(kSocketBufferBytes);
  if (!ConnectWithin(sock, *resolved, port, connect_deadline))
    return false;
  Deadline exchange_deadline(limits.receive_running, limits.receive_stopping, transport_running_);
  if (!SendAll(sock, package, exchange_deadline))
    return false;
  sock.ShutdownSend();
  return ReceiveAll(sock, response, exchange_deadline);
}

std::shared_ptr<Uploader> MakeUploader(int32_t transport_type,
                                       std::function<bool()> transport_running) {
  if (transport_type == kTransportTcp) {
    return std::make_shared<TcpUploader>(std::move(transport_running));
  }
  return std::make_shared<HttpUploader>();
}

}  // namespace pharox
