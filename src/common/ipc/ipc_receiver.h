#pragma once
// The receiving thread: waits on the own channel 2000 ms at a time and hands every non-empty text
// to its callback until the context stops.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "src/kits/ipc/channel.h"

namespace ipc {

class IpcReceiver {
 public:
  using StoppedTest = std::function<bool()>;
  using OnText = std::function<void(const std::string&)>;

  static constexpr std::chrono::milliseconds kWait{2000};

  IpcReceiver() = default;
  ~IpcReceiver();
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;

  // Connects to the channel as receiver and starts the thread; false when it cannot connect or
  // is already started.
  bool Start(const std::string& channel, ipckit::Scope scope, StoppedTest stopped, OnText on_text);
  // Wakes the thread and waits up to `bound` for it to end. True when it has ended.
  bool Stop(std::chrono::milliseconds bound);
  bool running() const { return running_.load(); }

 private:
  std::shared_ptr<ipckit::Channel> channel_;
  std::thread thread_;
  std::future<void> done_;
  std::shared_ptr<std::atomic<bool>> stop_requested_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> running_{false};
};

}  // namespace ipc
