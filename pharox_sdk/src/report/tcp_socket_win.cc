/*
 * Implements the same socket calls on Winsock, reading failures from WSAGetLastError rather than
 * errno. Creating a socket or resolving a name first makes sure Winsock is started; the other
 * calls rely on the constructor having done so. Connecting takes StartConnect, a writable wait and
 * then Connected(), as a non-blocking connect seldom finishes at once.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "pharox_sdk/src/report/tcp_socket.h"

namespace pharox::internal {

namespace {

// Winsock is started once for the process and left running, as other users may share it.
bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  // Threads that arrive together wait here until the first has finished, so `started` is set
  // before any of them reads it. A failed start is remembered and not tried again.
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

// Call this right after the failure, since a later Winsock call may replace the stored error.
SocketIo FromLastError() {
  const int error = WSAGetLastError();
  if (error == WSAEINTR)
    return SocketIo::kInterrupted;
  if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS)
    return SocketIo::kWouldBlock;
  return SocketIo::kFailed;
}

SOCKET AsSocket(intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

}  // namespace

std::optional<uint32_t> ParseIpv4(const std::string& host) {
  in_addr numeric{};
  // inet_pton belongs to Winsock here and needs it started, even though no network traffic is
  // involved.
  if (StartWinsock() && inet_pton(AF_INET, host.c_str(), &numeric) == 1)
    return numeric.s_addr;
  return std::nullopt;
}

std::optional<uint32_t> SystemResolveIpv4(const std::string& host) {
  if (!StartWinsock())
    return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
    return std::nullopt;
  // Copied out before freeaddrinfo releases the memory it lies in.
  const uint32_t addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return addr;
}

// WSASocket without WSA_FLAG_OVERLAPPED and with WSA_FLAG_NO_HANDLE_INHERIT: a plain socket that
// no child process inherits.
TcpSocket::TcpSocket() : handle_(static_cast<intptr_t>(INVALID_SOCKET)) {
  if (!StartWinsock())
    return;
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return;
  u_long non_blocking = 1;
  // Non-blocking mode needs a separate call. If it fails, the socket is closed and `handle_` stays
  // invalid, so valid() reports false and a blocking socket is never handed out.
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    closesocket(s);
    return;
  }
  handle_ = static_cast<intptr_t>(s);
}

TcpSocket::~TcpSocket() {
  if (valid())
    closesocket(AsSocket(handle_));
}

bool TcpSocket::valid() const {
  // SOCKET is unsigned, so the test is against INVALID_SOCKET and not for a negative number.
  return AsSocket(handle_) != INVALID_SOCKET;
}

void TcpSocket::SetBufferSizes(int bytes) {
  const char* value = reinterpret_cast<const char*>(&bytes);
  setsockopt(AsSocket(handle_), SOL_SOCKET, SO_SNDBUF, value, sizeof(bytes));
  setsockopt(AsSocket(handle_), SOL_SOCKET, SO_RCVBUF, value, sizeof(bytes));
}

SocketIo TcpSocket::StartConnect(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address;
  if (connect(AsSocket(handle_), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
    return SocketIo::kDone;
  // Winsock reports a connection under way as WSAEWOULDBLOCK, where BSD sockets use EINPROGRESS.
  return WSAGetLastError() == WSAEWOULDBLOCK ? SocketIo::kWouldBlock : SocketIo::kFailed;
}

bool TcpSocket::Connected() {
  int error = 0;
  int len = sizeof(error);
  return getsockopt(AsSocket(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                    &len) == 0 &&
         error == 0;
}

SocketIo TcpSocket::Send(const char* data, size_t size, size_t* sent) {
  // send() takes an int length, so one call is capped at 0x40000000 bytes (1 GiB). For a 3 GiB
  // buffer at most the first 1 GiB goes out, and the caller continues from `*sent`.
  const int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
  const int n = send(AsSocket(handle_), data, chunk, 0);
  if (n == SOCKET_ERROR)
    return FromLastError();
  *sent = static_cast<size_t>(n);
  return SocketIo::kDone;
}

SocketIo TcpSocket::Receive(char* buffer, size_t size, size_t* received) {
  const int n = recv(AsSocket(handle_), buffer, static_cast<int>(size), 0);
  if (n == SOCKET_ERROR)
    return FromLastError();
  *received = static_cast<size_t>(n);
  // A count of 0 also arrives as kDone and means the peer has closed its side.
  return SocketIo::kDone;
}

void TcpSocket::ShutdownSend() {
  // Closes the sending half only; data from the peer can still be received.
  shutdown(AsSocket(handle_), SD_SEND);
}

// A refused connection shows as POLLERR/POLLHUP on Windows, not as writable; both end the wait so
// that Connected() tells which.
int TcpSocket::WaitFor(bool writable, int wait_ms) {
  WSAPOLLFD p{};
  p.fd = AsSocket(handle_);
  p.events = writable ? POLLWRNORM : POLLRDNORM;
  const int rc = WSAPoll(&p, 1, wait_ms);
  if (rc > 0)
    return 1;
  // An interrupted wait falls through to 0, so the caller sees it as not ready yet.
  if (rc == SOCKET_ERROR && WSAGetLastError() != WSAEINTR)
    return -1;
  return 0;
}

int TcpSocket::LastError() const {
  return WSAGetLastError();
}

}  // namespace pharox::internal
