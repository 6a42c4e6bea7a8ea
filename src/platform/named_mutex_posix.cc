#include "src/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorGenFailure = 31;

struct ObjectFile {
  fs::path path;
  bool global = false;
};

bool StartsWithIgnoreCase(std::wstring_view s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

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

// True when another open file description holds a lock on the file; the probe takes nothing.
bool IsHeld(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
    return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace

NamedMutex::~NamedMutex() {
  if (fd_ >= 0)
    close(fd_);
}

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
  int fd = open(f->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0 && errno == EACCES) {
    // Another user's global object: it can be seen but not taken.
    fd = open(f->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      *error = kErrorAccessDenied;
      return nullptr;
    }
    if (IsHeld(fd)) {
      *error = kErrorAlreadyExists;
      return std::unique_ptr<NamedMutex>(new NamedMutex(fd, false));
    }
    close(fd);
    *error = kErrorAccessDenied;
    return nullptr;
  }
  if (fd < 0) {
    *error = errno == ELOOP ? kErrorAccessDenied : kErrorGenFailure;
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != mode) {
    fchmod(fd, mode);  // the umask must not decide who may open the object
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
    *error = 0;
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd, initially_owned));
  }
  if (errno == EAGAIN || errno == EACCES) {
    *error = kErrorAlreadyExists;
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd, false));
  }
  close(fd);
  *error = kErrorGenFailure;
  return nullptr;
}

std::unique_ptr<NamedMutex> NamedMutex::OpenExisting(std::wstring_view name, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  std::optional<ObjectFile> f = Locate(name, error);
  if (!f)
    return nullptr;
  int fd = open(f->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = (errno == ENOENT || errno == ENOTDIR) ? kErrorFileNotFound : kErrorAccessDenied;
    return nullptr;
  }
  if (!IsHeld(fd)) {
    close(fd);
    *error = kErrorFileNotFound;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd, false));
}

void NamedMutex::Leak() {
  // The lock belongs to the open file description; a duplicate that is never closed keeps it
  // for the rest of the process even after this handle goes away.
  if (fd_ >= 0)
    fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool IsProcessElevated() {
  return geteuid() == 0;
}

}  // namespace platform
