/*
 * Runs posted tasks on a fixed set of threads that take them from one queue in posting order.
 * mutex_ guards the queue, the flags and the thread list. started_ is not reset by Stop, so a pool
 * that has run cannot be started again.
 */
#include "pharox_sdk/src/report/worker_pool.h"

#include <algorithm>

namespace pharox {

size_t WorkerPool::DefaultSize() {
  static const size_t size = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
  return size;
}

void WorkerPool::Start(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_)
    return;
  started_ = true;
  stop_ = false;
  for (size_t i = 0; i < size; ++i)
    threads_.emplace_back([this] { Run(); });
}

void WorkerPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_)
      return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Taken out under the lock but joined without it, because a worker needs mutex_ to see stop_
    // and leave.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.clear();
}

void WorkerPool::Run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (stop_)
        return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, so other workers can fetch tasks meanwhile and the task itself may call Post.
    task();
  }
}

}  // namespace pharox
