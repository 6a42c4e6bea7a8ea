/*
 * Runs one background thread that takes texts off a channel, and lets the owner end it within a
 * bounded wait. The thread holds its own references to the channel, the stop flag and the
 * callbacks and never touches the receiver object, so it may outlive it. Stop keeps channel_, so a
 * receiver can be started only once.
 */
#include "src/common/ipc/ipc_receiver.h"

namespace ipc {

IpcReceiver::~IpcReceiver() {
  Stop(std::chrono::milliseconds(0));
}

bool IpcReceiver::Start(const std::string& channel,
                        ipckit::Scope scope,
                        StoppedTest stopped,
                        OnText on_text) {
  if (channel_)
    return false;
  std::shared_ptr<ipckit::Channel> connected =
      ipckit::Channel::Connect(channel, ipckit::Mode::kReceiver, scope);
  if (!connected)
    return false;
  channel_ = connected;
  std::promise<void> done;
  done_ = done.get_future();
  running_.store(true);
  thread_ = std::thread([connected, stop_requested = stop_requested_, stopped = std::move(stopped),
                         on_text = std::move(on_text), done = std::move(done)]() mutable {
    for (;;) {
      std::optional<std::string> text = connected->Receive(kWait);
      // Tested before the text is used, so one that arrives together with a stop is not handed on.
      if (stop_requested->load() || stopped())
        break;
      if (text && !text->empty())
        on_text(*text);
    }
    done.set_value();
  });
  return true;
}

bool IpcReceiver::Stop(std::chrono::milliseconds bound) {
  if (!channel_)
    return true;
  stop_requested_->store(true);
  channel_->Interrupt();
  // A repeated Stop has no thread left to wait for; running_ is still true if the first one had to
  // detach it.
  if (!thread_.joinable())
    return !running_.load();
  const bool ended = done_.wait_for(bound) == std::future_status::ready;
  if (ended && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
    running_.store(false);
  } else {
    thread_.detach();  // it holds its own channel and callbacks and ends at its next wake-up
  }
  return ended;
}

}  // namespace ipc
