#include <poll.h>

#include <vector>

#include "src/kits/dui/clock.h"
#include "src/kits/dui/dispatcher.h"
#include "src/kits/dui/window.h"

namespace dui {

void Dispatcher::Wait() {
  std::vector<pollfd> fds;
  fds.push_back({waker_->fd(), POLLIN, 0});
  Clock& clock = Clock::Current();
  if (!clock.IsReal())
    clock.WatchForWake(waker_);
  for (Window* w : windows_) {
    if (w->host() && w->host()->fd() >= 0 && !w->host()->Lost())
      fds.push_back({w->host()->fd(), POLLIN, 0});
  }
  const std::optional<int> timeout = WaitBound();
  poll(fds.data(), fds.size(), timeout.value_or(-1));
  if (fds[0].revents & POLLIN)
    waker_->Drain();
}

}  // namespace dui
