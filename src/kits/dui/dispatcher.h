#pragma once
// The UI thread's loop: every window created on a thread is served by that thread's dispatcher,
// so a modal box keeps its owner's posted messages and timers running, as on Windows.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "src/kits/dui/mailbox.h"

namespace dui {

class Window;

class Dispatcher {
 public:
  static Dispatcher& Current();

  std::shared_ptr<Waker> waker() const { return waker_; }
  void Add(Window* window);
  void Remove(Window* window);
  bool Contains(Window* window) const;
  std::vector<Window*> Windows() const { return windows_; }

  // One round: input, posted work, due timers, painting; then, unless done() holds, waits for
  // input, a post or the next timer.
  void RunOnce(const std::function<bool()>& done);
  // Posted work, due timers and painting, without input or waiting: what a system's own modal
  // loop (a window drag, a shell dialog) runs through the waker on Windows.
  void Service();

 private:
  Dispatcher();
  void Wait();
  void EachWindow(const std::function<void(Window*)>& fn);
  // Milliseconds until the loop must run again (a due timer, queued input); none: only a wake.
  std::optional<int> WaitBound() const;

  std::shared_ptr<Waker> waker_;
  std::vector<Window*> windows_;
};

}  // namespace dui
