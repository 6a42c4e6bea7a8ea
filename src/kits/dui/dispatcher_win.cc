// The UI thread's wait on Windows: for the thread's messages (input, the waker's posts, paint
// requests) or the next timer.
#include <windows.h>

#include "src/kits/dui/clock.h"
#include "src/kits/dui/dispatcher.h"

namespace dui {

void Dispatcher::Wait() {
  Clock& clock = Clock::Current();
  if (!clock.IsReal())
    clock.WatchForWake(waker_);
  const std::optional<int> timeout = WaitBound();
  // The same bound for the system's own modal loops, which never come back here until they end.
  if (timeout)
    waker_->ServiceAfter(*timeout);
  MsgWaitForMultipleObjectsEx(0, nullptr, timeout ? static_cast<DWORD>(*timeout) : INFINITE,
                              QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace dui
