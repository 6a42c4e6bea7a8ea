#pragma once
// Named mutexes: lock files under <prefix>/objects/global ("Global\" names) and
// <prefix>/objects/session-<uid> (local names). The owner holds an open-file-description lock for
// its lifetime, so a crash releases it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAlreadyExists = 183;

class NamedMutex {
 public:
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // CreateMutex: *error is 0 when this call created (and owns) it, 183 when another holder has
  // it (a handle is still returned), another code when the object cannot be made (nullptr).
  static std::unique_ptr<NamedMutex> Create(std::wstring_view name,
                                            bool initially_owned,
                                            uint32_t* error);
  // OpenMutex: a handle while a live process holds it; otherwise nullptr and *error = 2.
  static std::unique_ptr<NamedMutex> OpenExisting(std::wstring_view name, uint32_t* error);

  bool owned() const { return fd_ >= 0 && owned_; }
  // Keeps the mutex for the rest of the process (the handle is never closed).
  void Leak();

 private:
  NamedMutex(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_ = -1;
  bool owned_ = false;
};

// Elevated = effective uid 0.
bool IsProcessElevated();

}  // namespace platform
