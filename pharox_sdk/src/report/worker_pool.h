#pragma once
// The upload workers: a fixed number of threads sharing one task queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pharox {

class WorkerPool {
 public:
  // Hardware threads clamped to 2..4, computed once per process.
  static size_t DefaultSize();

  WorkerPool() = default;
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `size` workers; a second call does nothing.
  void Start(size_t size);
  void Post(std::function<void()> task);
  // Wakes and joins the workers; queued tasks that have not started are dropped.
  void Stop();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  bool started_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pharox
