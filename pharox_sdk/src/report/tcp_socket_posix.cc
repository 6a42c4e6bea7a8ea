/*
 * Implements the socket calls on BSD sockets, mapping results from errno to SocketIo. A connection
 * starts with StartConnect; if that would block, the caller waits for writability and then asks
 * Connected() how it ended. Send and Receive may handle fewer bytes than asked, so callers go by
 * the count returned.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pharox_sdk/src/report/tcp_socket.h"

namespace pharox::internal {

namespace {

// Must run straight after the failed call, before anything else can change errno.
SocketIo FromErrno() {
  if (errno == EINTR)
    return SocketIo::kInterrupted;
  if (errno == EAGAIN)
    return SocketIo::kWouldBlock;
  return SocketIo::kFailed;
}

}  // namespace

std::optional<uint32_t> ParseIpv4(const std::string& host) {
  in_addr numeric{};
  // inet_pton returns 1 only for well-formed text and stores the address in network byte order.
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1)
    return numeric.s_addr;
  return std::nullopt;
}

std::optional<uint32_t> SystemResolveIpv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
    return std::nullopt;
  // Takes the first address found, copied out before the list is freed.
  const uint32_t addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return addr;
}

// Both flags are set as the socket is created, leaving no moment when a child process could
// inherit it.
TcpSocket::TcpSocket() : handle_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}

TcpSocket::~TcpSocket() {
  if (handle_ >= 0)
    close(static_cast<int>(handle_));
}

bool TcpSocket::valid() const {
  return handle_ >= 0;
}

void TcpSocket::SetBufferSizes(int bytes) {
  const int fd = static_cast<int>(handle_);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

SocketIo TcpSocket::StartConnect(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address;
  if (connect(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) ==
      0)
    return SocketIo::kDone;
  // EINPROGRESS is the usual answer on a non-blocking socket: the handshake goes on in the
  // background.
  return errno == EINPROGRESS ? SocketIo::kWouldBlock : SocketIo::kFailed;
}

// Reading SO_ERROR also clears it, so the outcome should be taken once, after the wait.
bool TcpSocket::Connected() {
  int error = 0;
  socklen_t len = sizeof(error);
  return getsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
         error == 0;
}

SocketIo TcpSocket::Send(const char* data, size_t size, size_t* sent) {
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
  // which would end the process by default.
  const ssize_t n = send(static_cast<int>(handle_), data, size, MSG_NOSIGNAL);
  if (n < 0)
    return FromErrno();
  *sent = static_cast<size_t>(n);
  return SocketIo::kDone;
}

SocketIo TcpSocket::Receive(char* buffer, size_t size, size_t* received) {
  const ssize_t n = recv(static_cast<int>(handle_), buffer, size, 0);
  if (n < 0)
    return FromErrno();
  *received = static_cast<size_t>(n);
  return SocketIo::kDone;
}

void TcpSocket::ShutdownSend() {
  shutdown(static_cast<int>(handle_), SHUT_WR);
}

int TcpSocket::WaitFor(bool writable, int wait_ms) {
  pollfd p{static_cast<int>(handle_), static_cast<short>(writable ? POLLOUT : POLLIN), 0};
  const int rc = poll(&p, 1, wait_ms);
  // Errors and hang-ups also make poll return a positive count, so 1 means the next call will not
  // block, not that it will succeed.
  if (rc > 0)
    return 1;
  if (rc < 0 && errno != EINTR)
    return -1;
  return 0;
}

int TcpSocket::LastError() const {
  return errno;
}

}  // namespace pharox::internal
