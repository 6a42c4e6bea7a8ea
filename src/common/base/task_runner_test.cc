#include "src/common/base/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "src/platform/process.h"

namespace base {
namespace {

TEST(TaskRunnerTest, WaitReturnsOnceEveryTaskHasRun) {
  std::atomic<int> ran{0};
  TaskRunner runner;
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(runner.PostTask([&ran] { ++ran; }));
  EXPECT_TRUE(runner.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(ran.load(), 4);
  // Closed for new work: a task posted after the wait would outlive the owner's shutdown.
  EXPECT_FALSE(runner.PostTask([&ran] { ++ran; }));
  EXPECT_EQ(ran.load(), 4);
}

TEST(TaskRunnerTest, WaitIsBoundedAndTheDestructorStillJoins) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  {
    TaskRunner runner;
    runner.PostTask([released, &finished] {
      released.wait();
      finished = true;
    });
    EXPECT_FALSE(runner.Wait(std::chrono::milliseconds(50)));
    EXPECT_EQ(runner.running(), 1u);
    release.set_value();
  }
  EXPECT_TRUE(finished.load());
}

// A runner that lives as long as the process (the boot tasks, the window's fetches) must not keep
// one finished thread per task it ever ran.
TEST(TaskRunnerTest, ThreadsOfEndedTasksAreJoinedByLaterPosts) {
  TaskRunner runner;
  const size_t before = platform::LiveThreadCount();
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    ASSERT_TRUE(runner.PostTask([&ran] { ran.set_value(); }));
    done.wait();
  }
  while (runner.running() != 0)
    std::this_thread::yield();
  // Every earlier thread is joined by this post: only the new one remains.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(runner.PostTask([released] { released.wait(); }));
  EXPECT_EQ(platform::LiveThreadCount(), before + 1);
  release.set_value();
  // Drained, the runner joins the last thread and still takes work.
  EXPECT_TRUE(runner.Drain(std::chrono::seconds(10)));
  EXPECT_EQ(platform::LiveThreadCount(), before);
  EXPECT_TRUE(runner.PostTask([] {}));
  EXPECT_TRUE(runner.Wait(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace base
