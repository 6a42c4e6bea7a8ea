#include "src/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct ObjectFile {
  fs::path path;
  bool global = false;
};

uint64_t Fnv1a64(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Object names may hold any character, '\' and '/' included; the file name keeps only letters,
// digits, '-' and '_' and escapes the rest, so a name can never reach outside its folder.
std::string EscapeName(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out.size() > 200) {  // file names stop at 255 bytes; keep long names distinct by a hash
    char hash[17];
    snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a64(utf8)));
    out = out.substr(0, 160) + "~" + hash;
  }
  return out + ".lock";
}

// Makes the namespace folder with its mode; refuses a folder that is not a plain directory, and
// a private folder that belongs to someone else.
bool EnsureFolder(const fs::path& dir, bool global) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  const mode_t mode = global ? 0755 : 0700;
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return false;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if (st.st_uid == geteuid()) {
    if ((st.st_mode & 07777) != mode)
      chmod(dir.c_str(), mode);
  } else if (!global) {
    return false;
  }
  return true;
}

std::optional<ObjectFile> Locate(std::wstring_view name, uint32_t* error) {
  ObjectFile f;
  std::wstring_view rest = name;
  if (StartsWithIgnoreCase(rest, L"Global\\")) {
    f.global = true;
    rest.remove_prefix(7);
  } else if (StartsWithIgnoreCase(rest, L"Local\\")) {
    rest.remove_prefix(6);
  }
  if (rest.empty()) {
    *error = kErrorInvalidName;
    return std::nullopt;
  }
  fs::path objects = PrefixDir() / "objects";
  fs::path dir = f.global ? objects / "global" : objects / ("session-" + std::to_string(getuid()));
  f.path = dir / EscapeName(WideToUtf8(rest));
  return f;
}

// Byte 0 carries a shared lock of every open handle; byte 1 the owner's exclusive lock.
constexpr off_t kPresenceByte = 0;
constexpr off_t kOwnerByte = 1;

bool LockByte(int fd, short type, off_t at) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// True when a handle other than this open file description is open; the probe takes nothing.
bool OthersPresent(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kPresenceByte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
    return false;
  return fl.l_type != F_UNLCK;
}

// Makes "is a handle open?" and "register this one" a single step between processes: a flock on
// the same file, which Linux keeps apart from the record locks above and which a read-only handle
// may take too. Legitimate holders keep it for microseconds; the wait is bounded so that another
// user who can read a global object cannot stall us by holding it.
class CheckGuard {
 public:
  explicit CheckGuard(int fd) : fd_(fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held_ = true;
  }
  ~CheckGuard() {
    if (held_)
      flock(fd_, LOCK_UN);
  }
  CheckGuard(const CheckGuard&) = delete;
  CheckGuard& operator=(const CheckGuard&) = delete;

 private:
  int fd_;
  bool held_ = false;
};

// Our own object files are opened for writing (so the handle can own); another user's global
// object only for reading.
// On failure *error is errno of the first attempt.
ScopedFd OpenObjectFile(const fs::path& path,
                        bool create,
                        mode_t mode,
                        bool* writable,
                        int* error) {
  const int flags = O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  ScopedFd fd(open(path.c_str(), O_RDWR | flags, mode));
  *writable = fd.valid();
  *error = fd ? 0 : errno;
  if (!fd && *error == EACCES)
    fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return fd;
}

}  // namespace

NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::Create(std::wstring_view name,
                                               bool initially_owned,
                                               uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  std::optional<ObjectFile> f = Locate(name, error);
  if (!f)
    return nullptr;
  if (!EnsureFolder(f->path.parent_path(), f->global)) {
    *error = kErrorAccessDenied;
    return nullptr;
  }
  const mode_t mode = f->global ? 0644 : 0600;
  bool writable = false;
  int open_errno = 0;
  ScopedFd fd = OpenObjectFile(f->path, /*create=*/true, mode, &writable, &open_errno);
  if (!fd) {
    *error = (open_errno == EACCES || open_errno == ELOOP) ? kErrorAccessDenied : kErrorGenFailure;
    return nullptr;
  }
  struct stat st {};
  if (writable && fstat(fd.get(), &st) == 0 && st.st_uid == geteuid() &&
      (st.st_mode & 07777) != mode) {
    fchmod(fd.get(), mode);  // the umask must not decide who may open the object
  }
  CheckGuard guard(fd.get());
  const bool existed = OthersPresent(fd.get());
  if (!existed && !writable) {
    *error = kErrorAccessDenied;  // another user's object: it can be seen but not made
    return nullptr;
  }
  if (!LockByte(fd.get(), F_RDLCK, kPresenceByte)) {
    *error = kErrorGenFailure;
    return nullptr;
  }
  if (existed) {
    *error = kErrorAlreadyExists;  // the initial owner request is ignored, as on Windows
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(fd), false, writable));
  }
  // No other handle is open, so nobody can own it.
  const bool owned = initially_owned && LockByte(fd.get(), F_WRLCK, kOwnerByte);
  if (initially_owned && !owned) {
    *error = kErrorGenFailure;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(fd), owned, writable));
}

std::unique_ptr<NamedMutex> NamedMutex::OpenExisting(std::wstring_view name, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  std::optional<ObjectFile> f = Locate(name, error);
  if (!f)
    return nullptr;
  bool writable = false;
  int open_errno = 0;
  ScopedFd fd = OpenObjectFile(f->path, /*create=*/false, 0, &writable, &open_errno);
  if (!fd) {
    *error =
        (open_errno == ENOENT || open_errno == ENOTDIR) ? kErrorFileNotFound : kErrorAccessDenied;
    return nullptr;
  }
  CheckGuard guard(fd.get());
  if (!OthersPresent(fd.get()) || !LockByte(fd.get(), F_RDLCK, kPresenceByte)) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(fd), false, writable));
}

bool NamedMutex::Wait(std::chrono::milliseconds timeout) {
  if (owned_.load())
    return true;
  if (!writable_)
    return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (LockByte(fd_.get(), F_WRLCK, kOwnerByte)) {
      owned_.store(true);
      return true;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0))
      return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
  }
}

bool NamedMutex::Release() {
  if (!owned_.exchange(false))
    return false;
  LockByte(fd_.get(), F_UNLCK, kOwnerByte);
  return true;
}

void NamedMutex::Leak() {
  // The locks belong to the open file description; a duplicate that is never closed keeps them
  // for the rest of the process even after this handle goes away.
  if (fd_)
    fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
}

bool IsProcessElevated() {
  const uid_t euid = geteuid();
  if (euid == 0)
    return true;
  struct stat st {};
  return stat(PrefixDir().c_str(), &st) == 0 && st.st_uid == euid;
}

}  // namespace platform
