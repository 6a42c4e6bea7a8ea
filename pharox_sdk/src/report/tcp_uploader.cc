#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pharox_sdk/src/report/pharox_config.h"
#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "pharox_sdk/src/report/uploader.h"

namespace pharox {

namespace {

constexpr int kSocketBufferBytes = 65536;
constexpr size_t kReceiveChunk = 512;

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

bool ResolveIpv4(const std::string& host, in_addr* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
    return false;
  *out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

bool ConnectWithin(int fd, const sockaddr_in& addr, int wait_ms) {
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  fcntl(fd, F_SETFL, flags);
  if (rc == 0)
    return true;
  if (errno != EINPROGRESS)
    return false;
  pollfd p{fd, POLLOUT, 0};
  do {
    rc = poll(&p, 1, wait_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0)
    return false;
  int error = 0;
  socklen_t len = sizeof(error);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool TcpUploader::Upload(const std::string& host,
                         uint16_t port,
                         const std::string& package,
                         std::string* response) {
  const bool running = transport_running_ ? transport_running_() : true;
  const int connect_wait_ms = running ? 3000 : 500;
  const int receive_timeout_ms = running ? 3000 : 500;

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (!ResolveIpv4(host, &addr.sin_addr))
    return false;

  Socket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0)
    return false;
  setsockopt(sock.fd(), SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
  setsockopt(sock.fd(), SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
  timeval tv{receive_timeout_ms / 1000, (receive_timeout_ms % 1000) * 1000};
  setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  if (!ConnectWithin(sock.fd(), addr, connect_wait_ms))
    return false;
  if (!SendAll(sock.fd(), package))
    return false;
  shutdown(sock.fd(), SHUT_WR);

  char chunk[kReceiveChunk];
  while (true) {
    const ssize_t n = recv(sock.fd(), chunk, sizeof(chunk), 0);
    if (n == 0)
      return true;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      PHAROX_LOG(3, "recv failed with error: {}\n", errno);
      return false;
    }
    response->append(chunk, static_cast<size_t>(n));
  }
}

std::shared_ptr<Uploader> MakeUploader(int32_t transport_type,
                                       std::function<bool()> transport_running) {
  if (transport_type == kTransportTcp) {
    return std::make_shared<TcpUploader>(std::move(transport_running));
  }
  return std::make_shared<HttpUploader>();
}

}  // namespace pharox
