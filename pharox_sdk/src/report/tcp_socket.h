#pragma once
// The uploader's socket calls, the part that differs between Linux (BSD sockets) and Windows
// (Winsock). One non-blocking IPv4 TCP socket; addresses in network byte order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pharox::internal {

// What a call on a non-blocking socket did.
enum class SocketIo {
  kDone,         // completed (for Send and Receive: some bytes, or 0 at the peer's close)
  kWouldBlock,   // try again once WaitFor says the socket is ready
  kInterrupted,  // try again at once
  kFailed,
};

// The dotted IPv4 text as an address, without a lookup.
std::optional<uint32_t> ParseIpv4(const std::string& host);
// The system's name lookup (blocking, no time limit of its own).
std::optional<uint32_t> SystemResolveIpv4(const std::string& host);

class TcpSocket {
 public:
  TcpSocket();  // a new non-blocking socket kept out of child processes; see valid()
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  bool valid() const;
  void SetBufferSizes(int bytes);
  // kDone when connected at once, kWouldBlock while the connection is under way.
  SocketIo StartConnect(uint32_t address, uint16_t port);
  // After StartConnect's kWouldBlock and a writable wait: whether the connection was made.
  bool Connected();
  SocketIo Send(const char* data, size_t size, size_t* sent);
  SocketIo Receive(char* buffer, size_t size, size_t* received);
  void ShutdownSend();
  // 1 ready, 0 not within `wait_ms`, -1 failed (kInterrupted waits count as not ready).
  int WaitFor(bool writable, int wait_ms);
  // The last failure's system error code, for the log.
  int LastError() const;

 private:
  intptr_t handle_;
};

}  // namespace pharox::internal
