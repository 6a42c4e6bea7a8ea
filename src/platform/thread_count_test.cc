/*
 * Checks that LiveThreadCount rises by three while three threads are blocked and returns to its
 * starting value once they are joined.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "src/platform/process.h"

namespace platform {
namespace {

TEST(LiveThreadCountTest, FollowsThreadsThatStartAndEnd) {
  const size_t before = LiveThreadCount();
  ASSERT_GE(before, 1u);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return release; });
    });
  }
  // No thread can finish before release is set, so the count doesn't depend on whether they have
  // reached the wait yet.
  EXPECT_EQ(LiveThreadCount(), before + 3);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(LiveThreadCount(), before);
}

}  // namespace
}  // namespace platform
