// Run state and the stop/pause requests of a Teemo object, shared with its task's thread. The
// flags are atomics so that any thread (a callback included) can set them without waiting for the
// task; the multi handle lives here so a request can wake the task's poll at once.
#ifndef SRC_KITS_TEEMO_TASK_CONTROL_H_
#define SRC_KITS_TEEMO_TASK_CONTROL_H_

#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include "src/kits/teemo/teemo.h"

namespace teemo::internal {

class TaskControl {
 public:
  TaskControl();
  ~TaskControl();
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;

  CURLM* multi() const { return multi_; }

  // idle -> running, clearing old requests; false when not idle.
  bool TryBegin();
  void End();  // -> idle

  bool RequestStop();
  bool RequestPause();
  bool RequestResume();

  RunState state() const { return static_cast<RunState>(state_.load()); }
  bool stop_requested() const { return stop_.load(); }
  bool pause_requested() const { return paused_.load(); }

 private:
  void Wake();

  CURLM* multi_ = nullptr;
  std::mutex mu_;  // orders state transitions
  std::atomic<int> state_{static_cast<int>(RunState::kIdle)};
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
};

}  // namespace teemo::internal

#endif  // SRC_KITS_TEEMO_TASK_CONTROL_H_
