#pragma once
// Hands store statuses to a slower sink (the install-state table with its fsync, then message
// 80001) on a thread of its own, in the order they came, so that the downloader's progress
// callback never waits for the disk.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "src/nimbrel_install/src/impl/install_deps.h"

namespace nimbrel {

class StoreStatusWriter {
 public:
  explicit StoreStatusWriter(StoreStatusSink sink);
  // Writes what is still queued, then ends the thread.
  ~StoreStatusWriter();
  StoreStatusWriter(const StoreStatusWriter&) = delete;
  StoreStatusWriter& operator=(const StoreStatusWriter&) = delete;

  void Post(ipc::InstallProgressRecord record);
  // Returns once every record posted before has reached the sink.
  void Flush();

 private:
  void Loop();

  StoreStatusSink sink_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ipc::InstallProgressRecord> queue_;  // guarded by mutex_
  bool writing_ = false;                          // guarded by mutex_
  bool stop_ = false;                             // guarded by mutex_
  std::thread thread_;
};

}  // namespace nimbrel
