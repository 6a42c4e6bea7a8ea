/*
 * Runs each posted task on its own thread and joins the threads later from the owner's side.
 * mutex_ guards the worker list, the running count and the closed flag. Workers leave the list
 * under the lock but are joined after its release, because an ending task needs that lock to mark
 * itself done.
 */
#include "src/common/base/task_runner.h"

namespace base {

TaskRunner::~TaskRunner() {
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    workers.swap(workers_);
  }
  for (Worker& w : workers)
    w.thread.join();
}

bool TaskRunner::PostTask(std::function<void()> task) {
  std::list<Worker> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
      return false;
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done)
        ended.splice(ended.end(), workers_, it);
      it = next;
    }
    ++running_;
    // The thread keeps a reference to this node; std::list's splice and swap leave it valid.
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, &worker, task = std::move(task)] {
      task();
      std::lock_guard<std::mutex> done_lock(mutex_);
      worker.done = true;
      --running_;
      cv_.notify_all();
    });
  }
  // Their tasks have returned: each join waits at most for the thread's last instructions.
  for (Worker& w : ended)
    w.thread.join();
  return true;
}

bool TaskRunner::Wait(std::chrono::milliseconds timeout) {
  std::list<Worker> workers;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    // After a timeout the workers stay listed, so a later Wait or the destructor can still join
    // them.
    if (!cv_.wait_for(lock, timeout, [this] { return running_ == 0; }))
      return false;
    workers.swap(workers_);
  }
  for (Worker& w : workers)
    w.thread.join();
  return true;
}

bool TaskRunner::Drain(std::chrono::milliseconds timeout) {
  std::list<Worker> workers;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return running_ == 0; }))
      return false;
    workers.swap(workers_);
  }
  for (Worker& w : workers)
    w.thread.join();
  return true;
}

size_t TaskRunner::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace base
