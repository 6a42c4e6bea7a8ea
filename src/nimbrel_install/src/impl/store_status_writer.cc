/*
 * Runs a queue with a single consumer: Post appends under the mutex, Loop takes one record at a
 * time and calls the sink with the mutex released, and one condition variable wakes both Loop and
 * Flush.
 */
#include "src/nimbrel_install/src/impl/store_status_writer.h"

namespace nimbrel {

StoreStatusWriter::StoreStatusWriter(StoreStatusSink sink)
    : sink_(std::move(sink)), thread_([this] { Loop(); }) {}

StoreStatusWriter::~StoreStatusWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void StoreStatusWriter::Post(ipc::InstallProgressRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(record));
  }
  cv_.notify_all();
}

void StoreStatusWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void StoreStatusWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty())
      return;  // stopping, and everything is written
    ipc::InstallProgressRecord record = std::move(queue_.front());
    queue_.pop_front();
    // Set before the mutex is released: the queue may already be empty while the sink still works,
    // and Flush would return too early.
    writing_ = true;
    lock.unlock();
    sink_(record);
    lock.lock();
    writing_ = false;
    cv_.notify_all();
  }
}

}  // namespace nimbrel
