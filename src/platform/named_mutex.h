#pragma once
// Named mutexes: lock files under <prefix>/objects/global ("Global\" names) and
// <prefix>/objects/session-<uid> (local names). As on Windows, the object exists while any handle
// to it is open in any process, owning or not: every handle holds a shared open-file-description
// lock on the file's first byte, and the owner an exclusive one on the second. The kernel drops
// both when a process ends, so a crash closes its handles and abandons what it owned.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/platform/win_error.h"
#ifndef _WIN32
#include "src/platform/scoped_fd.h"
#endif

namespace platform {

class NamedMutex {
 public:
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // CreateMutex: *error is 0 when this call created it (and owns it when asked to), 183 when a
  // handle to it is open somewhere (a handle is still returned, never owning), another code when
  // the object cannot be made (nullptr). Check and registration are one step between processes.
  static std::unique_ptr<NamedMutex> Create(std::wstring_view name,
                                            bool initially_owned,
                                            uint32_t* error);
  // OpenMutex: a handle while any handle to it is open in a live process; otherwise nullptr and
  // *error = 2.
  static std::unique_ptr<NamedMutex> OpenExisting(std::wstring_view name, uint32_t* error);

  bool owned() const { return owned_.load(); }
  // WaitForSingleObject: takes ownership once it is free (released, or abandoned by a process
  // that ended) within the timeout. True when this handle owns it. A handle to another user's
  // global object can see it but never own it.
  bool Wait(std::chrono::milliseconds timeout);
  // ReleaseMutex: false when this handle does not own it.
  bool Release();
  // Keeps the mutex for the rest of the process (the handle is never closed).
  void Leak();

 private:
#ifdef _WIN32
  // The Windows build holds a mutex HANDLE (void*, so this header needs no <windows.h>).
  NamedMutex(void* handle, bool owned) : handle_(handle), owned_(owned) {}
  void* const handle_;
  std::atomic<bool> owned_{false};
  std::atomic<bool> leaked_{false};
#else
  NamedMutex(ScopedFd fd, bool owned, bool writable)
      : fd_(std::move(fd)), owned_(owned), writable_(writable) {}
  ScopedFd fd_;
  std::atomic<bool> owned_{false};
  const bool writable_;
#endif
};

// Elevated, modelled on a Wine prefix whose owner is the machine's administrator: effective uid
// 0, or the effective uid that owns the prefix's root folder.
bool IsProcessElevated();

}  // namespace platform
