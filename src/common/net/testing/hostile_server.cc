/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: read the
 * request, record it, then send the plain JSON answer or misbehave in the configured mode. Waits
 * are cut into steps of at most 100 ms so that the threads notice stopping_ soon. mutex_ guards
 * the lists that these threads share, and the counters are atomic. The destructor relies on its
 * order: set the flag, join the accept thread, shut the connections down, join their threads, then
 * close the descriptors.
 */
#include "src/common/net/testing/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace net::testing {

namespace {

// Checked before each recv, so the result can end up slightly larger: at 65,535 bytes one more
// read of up to 4096 is still appended.
constexpr size_t kMaxRequest = 64 * 1024;

// Reads what the client sends: HTTP until the end of the head and its Content-Length body, raw
// TCP until the client's end (it shuts its sending side after the frame).
std::string ReadRequest(int fd, bool http, const std::atomic<bool>& stopping) {
  std::string in;
  char buf[4096];
  size_t body_end = std::string::npos;
  while (in.size() < kMaxRequest && !stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    in.append(buf, static_cast<size_t>(n));
    if (!http)
      continue;
    if (body_end == std::string::npos) {
      size_t head_end = in.find("\r\n\r\n");
      if (head_end == std::string::npos)
        continue;
      size_t length = 0;
      size_t cl = in.find("Content-Length:");
      if (cl == std::string::npos)
        cl = in.find("content-length:");
      // A match behind the head's end belongs to the body and does not count. The 15 skips the
      // header name with its colon, and strtoul skips the space after it.
      if (cl != std::string::npos && cl < head_end)
        length = std::strtoul(in.c_str() + cl + 15, nullptr, 10);
      // The 4 is the blank line's "\r\n\r\n": a head_end of 100 and a length of 20 give 124, the
      // size at which reading stops.
      body_end = head_end + 4 + length;
    }
    if (in.size() >= body_end)
      break;
  }
  return in;
}

std::string PathOf(const std::string& head) {
  // For "GET /a HTTP/1.1" the text between the first two spaces is "/a"; if either space is
  // missing, the result is empty.
  size_t a = head.find(' ');
  size_t b = a == std::string::npos ? a : head.find(' ', a + 1);
  return b == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
}

}  // namespace

HostileServer::HostileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  // The bind asked for port 0, which lets the system pick a free port; this call reads back which
  // one it was.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen(listen_fd_, 64);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

HostileServer::~HostileServer() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  accept_thread_.join();
  {
    // The accept thread has ended, so no connection is added any more. The lock must be released
    // before the joins below, because Serve takes it to record its request. Closing waits until
    // after the joins, or a descriptor number could be reused while a thread still works with it.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_)
      shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_)
    t.join();
  for (int fd : fds_)
    close(fd);
  close(listen_fd_);
}

std::vector<std::string> HostileServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void HostileServer::AcceptLoop() {
  while (!Stopping()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool HostileServer::SendAll(int fd, const char* data, size_t size) {
  while (size > 0 && !Stopping()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the test process by default.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  // A stop with bytes left over also counts as failure, which ends the endless and trickle loops
  // in Misbehave.
  return size == 0;
}

void HostileServer::Serve(int fd) {
  std::string request = ReadRequest(fd, behaviour_.http, stopping_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  // Raw TCP connections always misbehave. For HTTP the comparison is exact, query string included:
  // with hostile_path "/a", a request for "/a?x=1" gets the plain answer.
  if (behaviour_.http && PathOf(request) != behaviour_.hostile_path) {
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(behaviour_.plain_body.size()) +
                         "\r\nConnection: close\r\n\r\n" + behaviour_.plain_body;
    SendAll(fd, answer.data(), answer.size());
  } else {
    Misbehave(fd, request);
  }
  // The descriptor stays listed until the end so that the destructor can wake the thread.
  shutdown(fd, SHUT_RDWR);
}

void HostileServer::Misbehave(int fd, const std::string&) {
  const Behaviour& b = behaviour_;
  // Those two modes get no head here: one stays silent, and raw_answer has to contain its own
  // status line and headers.
  if (b.http && b.mode != Mode::kNeverAnswers && b.mode != Mode::kRawAnswer) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (b.announced_length != 0)
      head += "Content-Length: " + std::to_string(b.announced_length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!SendAll(fd, head.data(), head.size()))
      return;
  }
  switch (b.mode) {
    case Mode::kEndless: {
      const std::string block(64 * 1024, '\0');
      // A block is counted only after it went out whole, so a last block cut off midway is missing
      // from bytes_sent_.
      while (SendAll(fd, block.data(), block.size()))
        bytes_sent_ += block.size();
      return;
    }
    case Mode::kTrickle:
      while (SendAll(fd, "x", 1)) {
        ++bytes_sent_;
        // Sleeps in steps of 50 ms to notice a stop, which rounds the pause up: a trickle_ms of
        // 120 takes three steps, 150 ms.
        for (int waited = 0; waited < b.trickle_ms && !Stopping(); waited += 50)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return;
    case Mode::kNeverAnswers: {
      // Hold the connection until the client gives up (an HTTP client's end shows; a collector
      // client has already ended its sending side) or the server stops.
      char buf[512];
      while (!Stopping()) {
        if (!b.http) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && recv(fd, buf, sizeof(buf), 0) <= 0)
          return;
      }
      return;
    }
    case Mode::kRawAnswer:
      if (SendAll(fd, b.raw_answer.data(), b.raw_answer.size()))
        bytes_sent_ += b.raw_answer.size();
      return;
  }
}

}  // namespace net::testing
