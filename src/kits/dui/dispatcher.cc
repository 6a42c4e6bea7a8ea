#include "src/kits/dui/dispatcher.h"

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

void Dispatcher::EachWindow(const std::function<void(Window*)>& fn) {
  // Handlers may open and destroy windows, so each step re-checks that its window still lives.
  std::vector<Window*> snapshot = windows_;
  for (Window* w : snapshot) {
    if (Contains(w))
      fn(w);
  }
}

void Dispatcher::RunOnce(const std::function<bool()>& done) {
  EachWindow([](Window* w) {
    if (!w->host())
      return;
    // Nothing can be shown any more: the window ends (its hook decides what the run makes of it).
    if (w->host()->Lost())
      w->HandleDisplayLost(-1);
    else
      w->host()->ProcessEvents();
  });
  Service();
  if (done && done())
    return;
  Wait();
}

void Dispatcher::Service() {
  EachWindow([](Window* w) { w->DispatchPosted(); });
  auto now = Clock::Current().Now();
  EachWindow([now](Window* w) { w->FireDueTimers(now); });
  EachWindow([](Window* w) {
    if (w->host() && w->dirty())
      w->host()->Present();
  });
#ifdef _WIN32
  // A system modal loop (a drag, a shell dialog) may be what runs next: keep the timers due there.
  if (std::optional<int> bound = WaitBound())
    waker_->ServiceAfter(*bound);
#endif
}

std::optional<int> Dispatcher::WaitBound() const {
  std::optional<int> timeout;
  Clock& clock = Clock::Current();
  const bool real = clock.IsReal();
  auto now = clock.Now();
  for (Window* w : windows_) {
    if (w->host() && w->host()->HasQueuedInput())
      timeout = 0;
    if (auto next = w->NextTimer()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
      // A fake clock moves only when a test advances it, which wakes this loop; sleeping towards
      // its timers in real time would only stall the test.
      if (!real && ms > 0)
        continue;
      int t = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
      timeout = timeout ? std::min(*timeout, t) : t;
    }
  }
  return timeout;
}

}  // namespace dui
