#include "src/kits/ipc/channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/platform/prefix.h"

namespace ipckit {

namespace {

constexpr char kNamePrefix[] = "nimbrel-ipc-";

uint64_t Fnv1a64(std::string_view data, uint64_t hash = 0xcbf29ce484222325ULL) {
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string Hex64(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4)
    out[i] = kDigits[v & 0xf];
  return out;
}

// Fills an abstract-namespace address; false when the name does not fit.
bool MakeAddress(const std::string& name, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof(addr->sun_path))
    return false;
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

void SetBuffer(int fd, int option, int bytes) {
  setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof(bytes));
}

std::atomic<uint32_t> g_receiver_serial{0};

}  // namespace

std::string Channel::SocketStem(std::string_view name, Scope scope) {
  std::error_code ec;
  std::filesystem::path prefix = std::filesystem::absolute(platform::PrefixDir(), ec);
  std::string key = prefix.lexically_normal().string();
  key.push_back('\0');
  key += scope == Scope::kGlobal ? std::string("global") : "local:" + std::to_string(getuid());
  key.push_back('\0');
  key.append(name);
  // Two differently seeded hashes keep collisions out of reach for any realistic channel count.
  return kNamePrefix + Hex64(Fnv1a64(key)) + Hex64(Fnv1a64(key, 0x84222325cbf29ce4ULL)) + "-";
}

std::unique_ptr<Channel> Channel::Connect(std::string_view name, Mode mode, Scope scope) {
  std::unique_ptr<Channel> channel(new Channel(std::string(name), mode, scope));
  channel->stem_ = SocketStem(name, scope);
  if (mode == Mode::kReceiver && !channel->Bind())
    return nullptr;
  return channel;
}

Channel::~Channel() {
  if (fd_ >= 0)
    close(fd_);
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

bool Channel::Bind() {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0 || wake_fd_ < 0)
    return false;
  int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0)
    return false;
  SetBuffer(fd_, SO_RCVBUF, static_cast<int>(4 * kMaxMessageSize));
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string own = stem_ + std::to_string(getpid()) + "-" + std::to_string(g_receiver_serial++);
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(own, &addr, &len))
      return false;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0)
      return true;
    if (errno != EADDRINUSE)
      return false;
  }
  return false;
}

std::vector<std::string> Channel::LiveReceivers() const {
  // The kernel lists every bound Unix socket; abstract names appear as "@name" in the last column.
  std::vector<std::string> names;
  std::ifstream table("/proc/net/unix");
  const std::string needle = " @" + stem_;
  std::string line;
  while (std::getline(table, line)) {
    size_t at = line.find(needle);
    if (at == std::string::npos)
      continue;
    std::string name = line.substr(at + 2);
    if (name.find(' ') != std::string::npos)
      continue;
    names.push_back(std::move(name));
  }
  return names;
}

bool Channel::Send(std::string_view text) {
  if (text.size() > kMaxMessageSize)
    return false;
  std::vector<std::string> receivers = LiveReceivers();
  if (receivers.empty())
    return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  SetBuffer(fd, SO_SNDBUF, static_cast<int>(2 * kMaxMessageSize));
  timeval tv{};
  tv.tv_sec = kSendTimeout.count() / 1000;
  tv.tv_usec = (kSendTimeout.count() % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  std::string datagram(text);
  datagram.push_back('\0');
  bool any = false;
  for (const std::string& receiver : receivers) {
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(receiver, &addr, &len))
      continue;
    ssize_t sent;
    do {
      sent = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&addr), len);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(datagram.size()))
      any = true;
  }
  close(fd);
  return any;
}

std::optional<std::string> Channel::ReadOne() {
  buffer_.resize(kMaxMessageSize + 2);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  iovec iov{buffer_.data(), buffer_.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t got = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got < 0)
    return std::nullopt;
  const ucred* cred = nullptr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    }
  }
  // Only our own user and root may talk to us.
  if (!cred || (cred->uid != getuid() && cred->uid != 0)) {
    ++rejected_;
    return std::nullopt;
  }
  if (msg.msg_flags & MSG_TRUNC)
    return std::nullopt;  // larger than any message we accept
  std::string_view text(buffer_.data(), static_cast<size_t>(got));
  return std::string(text.substr(0, text.find('\0')));
}

std::optional<std::string> Channel::Receive(std::chrono::milliseconds timeout) {
  if (mode_ != Mode::kReceiver || fd_ < 0)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool first = true;
  while (!interrupted_.load()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (!first)
        break;
      left = std::chrono::milliseconds(0);
    }
    first = false;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR)
      return std::nullopt;
    if (fds[1].revents)
      return std::nullopt;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      if (auto text = ReadOne())
        return text;
    }
  }
  return std::nullopt;
}

void Channel::Interrupt() {
  interrupted_.store(true);
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t r = write(wake_fd_, &one, sizeof(one));
    (void)r;
  }
}

}  // namespace ipckit
