#include "src/nimbrel_install/src/impl/store_status_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

ipc::InstallProgressRecord Status(const std::string& status) {
  ipc::InstallProgressRecord r;
  r.status = status;
  return r;
}

// A sink that blocks until released, like a table waiting for its fsync.
struct SlowSink {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> seen;

  StoreStatusSink Sink() {
    return [this](const ipc::InstallProgressRecord& r) {
      released.wait();
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(r.status);
    };
  }
};

TEST(StoreStatusWriterTest, PostDoesNotWaitForTheSink) {
  SlowSink sink;
  StoreStatusWriter writer(sink.Sink());
  // Returns although the sink cannot finish yet: the caller is the downloader's thread.
  writer.Post(Status("INIT"));
  writer.Post(Status("active"));
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_TRUE(sink.seen.empty());
  }
  sink.release.set_value();
  writer.Flush();
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"INIT", "active"}));
}

TEST(StoreStatusWriterTest, FlushAndDestructionWriteEverythingInOrder) {
  std::vector<std::string> seen;  // written on the writer's thread only
  std::vector<std::string> expected;
  {
    StoreStatusWriter writer(
        [&seen](const ipc::InstallProgressRecord& r) { seen.push_back(r.status); });
    for (int i = 0; i < 50; ++i) {
      expected.push_back("active" + std::to_string(i));
      writer.Post(Status(expected.back()));
    }
    writer.Flush();
    EXPECT_EQ(seen, expected);
    expected.push_back("Installed");
    writer.Post(Status("Installed"));
  }  // the destructor writes what is still queued
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace nimbrel
