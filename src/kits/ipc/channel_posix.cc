#include "src/kits/ipc/channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

// A socket file in the folder open as dir_fd, addressed through /proc so that a long prefix path
// still fits sun_path; false when the name does not fit.
bool MakeAddress(int dir_fd, const std::string& name, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
  if (path.size() + 1 > sizeof(addr->sun_path))
    return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

void SetBuffer(int fd, int option, int bytes) {
  setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof(bytes));
}

std::atomic<uint32_t> g_receiver_serial{0};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The prefix's users: this process's user, root and the prefix's owner (its administrator).
bool IsPrefixUser(uid_t uid) {
  if (uid == geteuid() || uid == getuid() || uid == 0)
    return true;
  struct stat st {};
  return stat(platform::PrefixDir().c_str(), &st) == 0 && st.st_uid == uid;
}

// Makes a folder when missing; the mode is applied only to a folder this user owns.
bool MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0)
    chmod(path.c_str(), mode);  // the umask must not decide
  else if (errno != EEXIST)
    return false;
  return true;
}

// Opens the scope's socket folder, creating it when asked. Refused: a folder that is not a plain
// directory, that belongs to someone who is not a user of the prefix, or that others could
// write without the sticky bit (they could replace the sockets of others).
Fd OpenFolder(const std::string& folder, Scope scope, bool create) {
  if (create) {
    std::filesystem::path p(folder);
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path().parent_path(), ec);
    const bool global = scope == Scope::kGlobal;
    if (!MakeFolder(p.parent_path().string(), global ? 0755 : 0700) ||
        !MakeFolder(folder, global ? 01777 : 0700)) {
      return Fd();
    }
  }
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fd();
  if (!IsPrefixUser(st.st_uid))
    return Fd();
  if (scope == Scope::kLocal ? (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
                             : ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))) {
    return Fd();
  }
  return fd;
}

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

std::string Channel::SocketFolder(Scope scope) {
  std::filesystem::path objects = platform::PrefixDir() / "objects";
  std::filesystem::path dir = scope == Scope::kGlobal
                                  ? objects / "global"
                                  : objects / ("session-" + std::to_string(getuid()));
  return (dir / "ipc").string();
}

std::unique_ptr<Channel> Channel::Connect(std::string_view name, Mode mode, Scope scope) {
  std::unique_ptr<Channel> channel(new Channel(std::string(name), mode, scope));
  channel->stem_ = SocketStem(name, scope);
  channel->folder_ = SocketFolder(scope);
  if (mode == Mode::kReceiver && !channel->Bind())
    return nullptr;
  return channel;
}

Channel::~Channel() {
  if (!bound_.empty())
    unlink(bound_.c_str());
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
  Fd dir = OpenFolder(folder_, scope_, true);
  if (dir.get() < 0)
    return false;
  // Global receivers take messages from every user of the prefix (and filter them by sender).
  const mode_t mode = scope_ == Scope::kGlobal ? 0666 : 0600;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string own = stem_ + std::to_string(getpid()) + "-" + std::to_string(g_receiver_serial++);
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(dir.get(), own, &addr, &len))
      return false;
    // A file with this process's id and serial was left by a dead process of the same id.
    unlinkat(dir.get(), own.c_str(), 0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      fchmodat(dir.get(), own.c_str(), mode, 0);
      bound_ = folder_ + "/" + own;
      return true;
    }
    if (errno != EADDRINUSE)
      return false;
  }
  return false;
}

std::vector<std::string> Channel::LiveReceivers(int dir_fd) const {
  std::vector<std::string> names;
  int listing = dup(dir_fd);
  if (listing < 0)
    return names;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return names;
  }
  rewinddir(dir);
  while (dirent* e = readdir(dir)) {
    std::string_view name(e->d_name);
    if (name.rfind(stem_, 0) != 0)
      continue;
    struct stat st {};
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    if (!IsPrefixUser(st.st_uid))
      continue;  // someone else's socket under our channel's name: never told anything
    names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

bool Channel::Send(std::string_view text) {
  if (text.size() > kMaxMessageSize)
    return false;
  Fd dir = OpenFolder(folder_, scope_, false);
  if (dir.get() < 0)
    return false;
  std::vector<std::string> receivers = LiveReceivers(dir.get());
  if (receivers.empty())
    return false;
  std::string datagram(text);
  datagram.push_back('\0');
  // One connected, non-blocking socket per receiver: a full queue answers EAGAIN at once and
  // its room can be waited for with poll, within one budget for the whole send.
  std::vector<Fd> waiting;
  bool any = false;
  for (const std::string& receiver : receivers) {
    sockaddr_un addr;
    socklen_t len;
    if (!MakeAddress(dir.get(), receiver, &addr, &len))
      continue;
    Fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
      continue;
    SetBuffer(fd.get(), SO_SNDBUF, static_cast<int>(2 * kMaxMessageSize));
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      // Nobody bound to it: left by a process that was killed.
      if (errno == ECONNREFUSED)
        unlinkat(dir.get(), receiver.c_str(), 0);
      continue;
    }
    ssize_t sent;
    do {
      sent = send(fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(datagram.size()))
      any = true;
    else if (sent < 0 && errno == EAGAIN)
      waiting.push_back(std::move(fd));
  }
  const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
  while (!waiting.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    std::vector<pollfd> fds;
    for (const Fd& fd : waiting)
      fds.push_back({fd.get(), POLLOUT, 0});
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
      break;
    std::vector<Fd> still;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (!(fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        still.push_back(std::move(waiting[i]));
        continue;
      }
      ssize_t sent = send(waiting[i].get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(datagram.size()))
        any = true;
      else if (sent < 0 && (errno == EAGAIN || errno == EINTR))
        still.push_back(std::move(waiting[i]));
    }
    waiting = std::move(still);
  }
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
