#include "src/kits/dui/dispatcher.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "src/kits/dui/clock.h"
#include "src/kits/dui/window.h"

namespace dui {

Dispatcher::Dispatcher() : waker_(std::make_shared<Waker>()) {}

Dispatcher& Dispatcher::Current() {
  thread_local Dispatcher dispatcher;
  return dispatcher;
}

void Dispatcher::Add(Window* window) {
  windows_.push_back(window);
}

void Dispatcher::Remove(Window* window) {
  std::erase(windows_, window);
}

bool Dispatcher::Contains(Window* window) const {
  return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

void Dispatcher::RunOnce(const std::function<bool()>& done) {
  // Handlers may open and destroy windows, so each step re-checks that its window still lives.
  auto each = [this](auto&& fn) {
    std::vector<Window*> snapshot = windows_;
    for (Window* w : snapshot) {
      if (Contains(w))
        fn(w);
    }
  };
  each([](Window* w) {
    if (!w->host())
      return;
    // Nothing can be shown any more: the window ends (its hook decides what the run makes of it).
    if (w->host()->Lost())
      w->HandleDisplayLost(-1);
    else
      w->host()->ProcessEvents();
  });
  each([](Window* w) { w->DispatchPosted(); });
  auto now = Clock::Current().Now();
  each([now](Window* w) { w->FireDueTimers(now); });
  each([](Window* w) {
    if (w->host() && w->dirty())
      w->host()->Present();
  });
  if (done && done())
    return;
  Wait();
}

void Dispatcher::Wait() {
  std::vector<pollfd> fds;
  fds.push_back({waker_->fd(), POLLIN, 0});
  int timeout = -1;
  Clock& clock = Clock::Current();
  // A fake clock moves only when a test advances it, which wakes this loop; sleeping towards its
  // timers in real time would only stall the test.
  const bool real = clock.IsReal();
  if (!real)
    clock.WatchForWake(waker_);
  auto now = clock.Now();
  for (Window* w : windows_) {
    if (w->host() && w->host()->HasQueuedInput())
      timeout = 0;
    if (w->host() && w->host()->fd() >= 0 && !w->host()->Lost())
      fds.push_back({w->host()->fd(), POLLIN, 0});
    if (auto next = w->NextTimer()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
      if (!real && ms > 0)
        continue;
      int t = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
      timeout = timeout < 0 ? t : std::min(timeout, t);
    }
  }
  poll(fds.data(), fds.size(), timeout);
  if (fds[0].revents & POLLIN)
    waker_->Drain();
}

}  // namespace dui
