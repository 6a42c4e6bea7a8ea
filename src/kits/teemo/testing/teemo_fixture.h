// The downloader tests' shared fixture: a loopback file server and a fresh folder per test.
#ifndef SRC_KITS_TEEMO_TESTING_TEEMO_FIXTURE_H_
#define SRC_KITS_TEEMO_TESTING_TEEMO_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/kits/teemo/teemo.h"
#include "src/kits/teemo/testing/test_http_server.h"
#include "src/testing/test_support.h"

namespace teemo::testing {

namespace fs = std::filesystem;
using testing_support::ReadFileText;

// 3146962 bytes, a multiple of neither the chunk sizes nor the minimum slice size, so the last
// piece is a short one.
inline constexpr size_t kSize = 3 * 1024 * 1024 + 1234;

// The intervals are a few milliseconds because tests pause and stop from the progress callback,
// and a download here may last only a fraction of a second.
inline Options FastOptions(int threads = 4) {
  Options o;
  o.thread_count = threads;
  o.min_slice_size = 128 * 1024;
  o.progress_interval = std::chrono::milliseconds(5);
  o.speed_interval = std::chrono::milliseconds(10);
  o.index_interval = std::chrono::milliseconds(5);
  o.low_speed_time = std::chrono::seconds(10);
  if (getenv("TEEMO_TEST_LOG")) {
    o.log = [](std::string_view line) {
      fprintf(stderr, "teemo: %.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
  return o;
}

// The file takes 193 chunks with a pause of at least 2 ms after each. Over four connections that
// is roughly 97 ms or more, time enough for a callback to act mid-download.
inline TestHttpServer::Behaviour Throttled() {
  TestHttpServer::Behaviour b;
  b.chunk = 16 * 1024;
  b.chunk_delay = std::chrono::microseconds(2000);
  return b;
}

// What the callbacks of one task saw.
struct Seen {
  // The callbacks lock this; tests read the fields without it once the task's get() has returned.
  std::mutex mu;
  std::vector<Result> results;
  int progress_calls = 0;
  // -1 tells "never called" from a reported 0.
  int64_t last_total = -1;
  int64_t last_downloaded = -1;
  int speed_calls = 0;
  int64_t speed_sum = 0;
};

class TeemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. Names of parameterised tests contain
    // a slash, which nests the folder, so create_directories is needed.
    dir_ = fs::temp_directory_path() /
           ("teemo_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = (dir_ / "out.bin").string();
    body_ = MakeBody(kSize, 7);
    server_.SetContent(body_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts with callbacks that record into `seen`; `on_progress` runs inside the progress one.
  Task StartRecorded(Teemo& t,
                     Seen& seen,
                     const std::string& url,
                     std::function<void(int64_t, int64_t)> on_progress = {}) {
    // The callbacks hold `seen` by reference, so it must outlive the task.
    return t.Start(
        url, target_,
        [&seen](Result r) {
          std::lock_guard<std::mutex> lock(seen.mu);
          seen.results.push_back(r);
        },
        [&seen, on_progress](int64_t total, int64_t downloaded) {
          {
            std::lock_guard<std::mutex> lock(seen.mu);
            ++seen.progress_calls;
            seen.last_total = total;
            seen.last_downloaded = downloaded;
          }
          // Runs after the lock is released, so the hook may pause or stop the task, or lock
          // `seen.mu` itself, without a deadlock.
          if (on_progress)
            on_progress(total, downloaded);
        },
        [&seen](int64_t bytes) {
          std::lock_guard<std::mutex> lock(seen.mu);
          ++seen.speed_calls;
          seen.speed_sum += bytes;
        });
  }

  bool Exists(const std::string& suffix) const { return fs::exists(target_ + suffix); }
  void ExpectDownloaded(const Outcome& o, const std::string& body) {
    EXPECT_EQ(o.result, Result::kSuccess);
    EXPECT_EQ(ReadFileText(target_), body);
    // Guards the dereference below. A failed ASSERT leaves only this function, so the calling test
    // goes on.
    ASSERT_TRUE(o.md5);
    EXPECT_EQ(*o.md5, Md5Hex(body));
    EXPECT_FALSE(Exists(".teemo"));
    EXPECT_FALSE(Exists(".efdindex"));
    EXPECT_FALSE(Exists(".efdindex~"));
  }
  // Stops a throttled download from its progress callback once a third has arrived.
  int64_t DownloadAThirdThenStop() {
    server_.SetBehaviour(Throttled());
    Teemo t(FastOptions());
    Seen seen;
    int64_t at_stop = 0;
    Task task = StartRecorded(t, seen, server_.Url(), [&](int64_t total, int64_t done) {
      // The total can be unknown in early calls, so it is checked first; at_stop stays 0 until the
      // stop and makes it happen once.
      if (total > 0 && done >= total / 3 && at_stop == 0) {
        at_stop = done;
        EXPECT_TRUE(t.Stop());
      }
    });
    // Waiting here makes at_stop final and keeps the locals alive while callbacks can still use
    // them.
    EXPECT_EQ(task.get().result, Result::kStopped);
    EXPECT_EQ(seen.results, std::vector<Result>{Result::kStopped});
    EXPECT_EQ(t.GetRunState(), RunState::kIdle);
    return at_stop;
  }

  fs::path dir_;
  std::string target_;
  std::string body_;
  TestHttpServer server_;
};

}  // namespace teemo::testing

#endif  // SRC_KITS_TEEMO_TESTING_TEEMO_FIXTURE_H_
