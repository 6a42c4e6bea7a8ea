/*
 * Moves a task between idle, running and paused and records stop requests. Each transition checks
 * and sets under the mutex, so a request can't slip in between a task's end and the next TryBegin.
 */
#include "src/kits/teemo/task_control.h"

namespace teemo::internal {

TaskControl::TaskControl() : multi_(curl_multi_init()) {}

TaskControl::~TaskControl() {
  if (multi_)
    curl_multi_cleanup(multi_);
}

bool TaskControl::TryBegin() {
  std::lock_guard<std::mutex> lock(mu_);
  if (state() != RunState::kIdle)
    return false;
  stop_ = false;
  paused_ = false;
  state_ = static_cast<int>(RunState::kRunning);
  return true;
}

void TaskControl::End() {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = static_cast<int>(RunState::kIdle);
  paused_ = false;
}

// Leaves the state alone: the task reads the flag, and End makes it idle. A paused task can be
// stopped too.
bool TaskControl::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state() == RunState::kIdle)
      return false;
    stop_ = true;
  }
  Wake();
  return true;
}

bool TaskControl::RequestPause() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state() != RunState::kRunning)
      return false;
    paused_ = true;
    state_ = static_cast<int>(RunState::kPaused);
  }
  Wake();
  return true;
}

bool TaskControl::RequestResume() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state() != RunState::kPaused)
      return false;
    paused_ = false;
    state_ = static_cast<int>(RunState::kRunning);
  }
  Wake();
  return true;
}

void TaskControl::Wake() {
  // curl_multi_wakeup is one of the few multi calls allowed from another thread.
  if (multi_)
    curl_multi_wakeup(multi_);
}

}  // namespace teemo::internal
