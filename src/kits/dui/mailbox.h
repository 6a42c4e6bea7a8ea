#pragma once
// Posted work for one window: filled from any thread, emptied on the window's UI thread.
#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "src/kits/dui/win32_names.h"  // windows.h would rename PostMessage

namespace dui {

// Wakes the UI thread's loop: an eventfd on Linux; on Windows a message posted to a message-only
// window of the UI thread, which also serves the thread's posted work and timers inside modal loops
// of the system (a window drag, a shell dialog). Shared so a late poster never writes to a closed
// fd or a window of an ended thread.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }  // -1 on Windows
  void Wake();
  void Drain();
#ifdef _WIN32
  // Asks for a service run of the UI thread's loop after ms, also inside the system's modal loops.
  void ServiceAfter(int ms);
#endif

 private:
  int fd_ = -1;
#ifdef _WIN32
  void* window_ = nullptr;  // HWND
  std::atomic<bool> pending_{false};
#endif
};

struct Posted {
  enum class Kind { kMessage, kTask, kClose } kind = Kind::kMessage;
  uint32_t id = 0;
  std::any payload;
  std::function<void()> task;
  int result = 0;
};

class Mailbox {
 public:
  explicit Mailbox(std::shared_ptr<Waker> waker) : waker_(std::move(waker)) {}
  // False once the window is gone; the item is dropped then.
  bool Post(Posted item);
  std::optional<Posted> Take();
  // Drops what is queued and refuses later posts.
  void Shut();

 private:
  std::mutex mutex_;
  std::deque<Posted> queue_;
  bool open_ = true;
  std::shared_ptr<Waker> waker_;
};

// A copyable handle for other threads.
class Poster {
 public:
  Poster() = default;
  explicit Poster(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}
  bool PostMessage(uint32_t id, std::any payload = {}) const;
  bool PostTask(std::function<void()> task) const;
  bool Close(int result) const;

 private:
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace dui
