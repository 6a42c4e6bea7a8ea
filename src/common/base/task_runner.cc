#include "src/common/base/task_runner.h"

namespace base {

TaskRunner::~TaskRunner() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    threads.swap(threads_);
  }
  for (std::thread& t : threads)
    t.join();
}

bool TaskRunner::PostTask(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_)
    return false;
  ++running_;
  threads_.emplace_back([this, task = std::move(task)] {
    task();
    std::lock_guard<std::mutex> done_lock(mutex_);
    --running_;
    cv_.notify_all();
  });
  return true;
}

bool TaskRunner::Wait(std::chrono::milliseconds timeout) {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    if (!cv_.wait_for(lock, timeout, [this] { return running_ == 0; }))
      return false;
    threads.swap(threads_);
  }
  for (std::thread& t : threads)
    t.join();
  return true;
}

size_t TaskRunner::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace base
