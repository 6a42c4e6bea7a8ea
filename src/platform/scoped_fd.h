#pragma once
// An owned file descriptor, closed when its owner goes away, and whole-file reads through a
// close-on-exec descriptor (a child started meanwhile must not inherit what we only read).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The whole file, read through an O_CLOEXEC descriptor; nullopt when it cannot be opened or read,
// or is larger than max_size.
std::optional<std::string> ReadFileToString(const std::filesystem::path& path,
                                            size_t max_size = 64u << 20);

}  // namespace platform
