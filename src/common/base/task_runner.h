#pragma once
// Threads that a component starts and must not leave behind at exit: each posted task runs on a
// thread of its own, and the owner waits for them (bounded) before it goes away.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class TaskRunner {
 public:
  TaskRunner() = default;
  // Joins every thread: a task still running keeps the destructor waiting.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `task` on a new thread; false (task not run) once Wait has been called. Threads of
  // tasks that have ended are joined here, so a long-lived runner keeps none of them.
  bool PostTask(std::function<void()> task);
  // Refuses new tasks and waits until every task has ended or `timeout` passed. True when all
  // ended; their threads are then joined.
  bool Wait(std::chrono::milliseconds timeout);
  // Like Wait, but the runner stays open for new tasks afterwards.
  bool Drain(std::chrono::milliseconds timeout);
  size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // guarded by mutex_; the task has returned
  };

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::list<Worker> workers_;
  size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace base
