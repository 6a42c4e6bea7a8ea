#include "src/kits/teemo/teemo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "src/common/net/testing/hostile_server.h"
#include "src/kits/teemo/slice_index.h"
#include "src/kits/teemo/testing/test_http_server.h"
#include "src/testing/test_support.h"

extern char** environ;

namespace teemo {
namespace {

namespace fs = std::filesystem;
using testing::MakeBody;
using testing::Md5Hex;
using testing::TestHttpServer;
using testing_support::ReadFileText;

constexpr size_t kSize = 3 * 1024 * 1024 + 1234;

Options FastOptions(int threads = 4) {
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

TestHttpServer::Behaviour Throttled() {
  TestHttpServer::Behaviour b;
  b.chunk = 16 * 1024;
  b.chunk_delay = std::chrono::microseconds(2000);
  return b;
}

// What the callbacks of one task saw.
struct Seen {
  std::mutex mu;
  std::vector<Result> results;
  int progress_calls = 0;
  int64_t last_total = -1;
  int64_t last_downloaded = -1;
  int speed_calls = 0;
  int64_t speed_sum = 0;
};

class TeemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
      if (total > 0 && done >= total / 3 && at_stop == 0) {
        at_stop = done;
        EXPECT_TRUE(t.Stop());
      }
    });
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

struct FetchCase {
  int threads;
  const char* path;
};

class TeemoFetchTest : public TeemoTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(TeemoFetchTest, TargetEqualsTheRemoteFile) {
  Teemo t(FastOptions(GetParam().threads));
  Seen seen;
  Outcome o = StartRecorded(t, seen, server_.Url(GetParam().path)).get();
  ExpectDownloaded(o, body_);
  EXPECT_EQ(seen.results, std::vector<Result>{Result::kSuccess});
  EXPECT_EQ(seen.last_total, static_cast<int64_t>(kSize));
  EXPECT_EQ(seen.last_downloaded, static_cast<int64_t>(kSize));
  if (GetParam().threads > 1) {
    EXPECT_GT(server_.ranged_requests(), 1);
  }
  EXPECT_EQ(server_.bytes_served(), static_cast<int64_t>(kSize));
  EXPECT_EQ(t.GetRunState(), RunState::kIdle);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         TeemoFetchTest,
                         ::testing::Values(FetchCase{1, "/file.bin"},
                                           FetchCase{4, "/file.bin"},
                                           FetchCase{16, "/file.bin"},
                                           FetchCase{4, "/redirect"}));

TEST_F(TeemoTest, StopKeepsPartialDataAndASecondStartFetchesOnlyTheRest) {
  int64_t at_stop = DownloadAThirdThenStop();
  EXPECT_TRUE(Exists(".teemo"));
  EXPECT_TRUE(Exists(".efdindex"));
  EXPECT_FALSE(fs::exists(target_));

  server_.SetBehaviour({});
  server_.ResetCounters();
  Teemo again(FastOptions());
  Seen seen;
  ExpectDownloaded(StartRecorded(again, seen, "  " + server_.Url() + " ").get(), body_);
  EXPECT_GT(server_.bytes_served(), 0);
  EXPECT_LE(server_.bytes_served(), static_cast<int64_t>(kSize) - at_stop);
  std::vector<std::string> validators = server_.if_range_values();
  EXPECT_FALSE(validators.empty());
  for (const std::string& v : validators) {
    EXPECT_EQ(v, server_.etag());
  }
}

TEST_F(TeemoTest, ResumesAfterTheProcessWasKilled) {
  server_.SetBehaviour(Throttled());
  std::string url = server_.Url();
  std::vector<std::string> args = {"/proc/self/exe",
                                   "--gtest_filter=TeemoChildProcess.DownloadUntilKilled"};
  std::vector<std::string> env = {"TEEMO_CHILD_URL=" + url, "TEEMO_CHILD_TARGET=" + target_};
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e)
    envp.push_back(*e);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  // Kill it once its index records a quarter of the file.
  int64_t recorded = 0;
  while (recorded < static_cast<int64_t>(kSize) / 4) {
    if (std::optional<IndexRecord> r = ReadIndexFile(target_ + ".efdindex")) {
      recorded = 0;
      for (const Slice& s : r->slices)
        recorded += s.done;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "child ended early";
    usleep(2000);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  server_.SetBehaviour({});
  server_.ResetCounters();
  Teemo t(FastOptions());
  Seen seen;
  ExpectDownloaded(StartRecorded(t, seen, url).get(), body_);
  EXPECT_LT(server_.bytes_served(), static_cast<int64_t>(kSize));
}

// Runs only as the child of ResumesAfterTheProcessWasKilled.
TEST(TeemoChildProcess, DownloadUntilKilled) {
  const char* url = getenv("TEEMO_CHILD_URL");
  const char* target = getenv("TEEMO_CHILD_TARGET");
  if (!url || !target)
    GTEST_SKIP() << "child helper";
  Teemo t(FastOptions());
  t.Start(url, target, {}).wait();
  ADD_FAILURE() << "should have been killed";
}

struct ChangeCase {
  const char* name;
  size_t new_size;
  bool etag;
  bool last_modified;
};

class TeemoChangeTest : public TeemoTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(TeemoChangeTest, AChangedRemoteFileIsFetchedAfresh) {
  TestHttpServer::Behaviour b = Throttled();
  b.send_etag = GetParam().etag;
  b.send_last_modified = GetParam().last_modified;
  server_.SetBehaviour(b);
  DownloadAThirdThenStop();
  ASSERT_TRUE(Exists(".efdindex"));

  std::string changed = MakeBody(GetParam().new_size, 99);
  server_.SetContent(changed);
  b.chunk_delay = {};
  server_.SetBehaviour(b);
  Teemo t(FastOptions());
  Seen seen;
  ExpectDownloaded(StartRecorded(t, seen, server_.Url()).get(), changed);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         TeemoChangeTest,
                         ::testing::Values(ChangeCase{"same_size_new_etag", kSize, true, true},
                                           ChangeCase{"same_size_new_date", kSize, false, true},
                                           ChangeCase{"other_size_no_validator", kSize / 2, false,
                                                      false},
                                           ChangeCase{"larger", kSize + 5000, true, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct StreamCase {
  const char* name;
  bool send_length;
};

class TeemoStreamTest : public TeemoTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TeemoStreamTest, AServerWithoutRangesGivesOneCorrectStream) {
  TestHttpServer::Behaviour b;
  b.honor_range = false;
  b.send_length = GetParam().send_length;
  server_.SetBehaviour(b);
  Teemo t(FastOptions(8));
  Seen seen;
  ExpectDownloaded(StartRecorded(t, seen, server_.Url()).get(), body_);
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_EQ(server_.bytes_served(), static_cast<int64_t>(kSize));
  EXPECT_EQ(seen.last_total, static_cast<int64_t>(kSize));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         TeemoStreamTest,
                         ::testing::Values(StreamCase{"with_length", true},
                                           StreamCase{"without_length", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TeemoTest, PauseTransfersNothingUntilResumed) {
  server_.SetBehaviour(Throttled());
  Teemo t(FastOptions());
  Seen seen;
  std::vector<int64_t> while_paused;
  Task task = StartRecorded(t, seen, server_.Url(), [&](int64_t total, int64_t done) {
    if (t.GetRunState() == RunState::kPaused) {
      while_paused.push_back(done);
      if (while_paused.size() == 8) {
        EXPECT_TRUE(t.Resume());
      }
    } else if (while_paused.empty() && total > 0 && done >= total / 4) {
      EXPECT_TRUE(t.Pause());
      EXPECT_FALSE(t.Pause());
      EXPECT_EQ(t.GetRunState(), RunState::kPaused);
      while_paused.push_back(done);
    }
  });
  ExpectDownloaded(task.get(), body_);
  ASSERT_EQ(while_paused.size(), 8u);
  for (int64_t d : while_paused) {
    EXPECT_EQ(d, while_paused.front());
  }
  EXPECT_GT(seen.speed_calls, 0);
  EXPECT_LE(seen.speed_sum, static_cast<int64_t>(kSize));
  EXPECT_FALSE(t.Resume());
}

TEST_F(TeemoTest, StartWhileRunningFailsAtOnceAndThreadCountIsFixed) {
  server_.SetBehaviour(Throttled());
  Teemo t(FastOptions());
  Task running = t.Start(server_.Url(), target_, {});
  std::vector<Result> second;
  Task refused = t.Start(server_.Url(), target_, [&](Result r) { second.push_back(r); });
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(refused.get().result, Result::kAlreadyRunning);
  EXPECT_EQ(second, std::vector<Result>{Result::kAlreadyRunning});
  EXPECT_FALSE(t.SetThreadCount(8));
  EXPECT_TRUE(t.Stop());
  EXPECT_EQ(running.get().result, Result::kStopped);
  EXPECT_FALSE(t.Stop());
  EXPECT_TRUE(t.SetThreadCount(8));
  EXPECT_EQ(t.GetThreadCount(), 8);
  EXPECT_FALSE(t.SetThreadCount(0));
  EXPECT_FALSE(t.SetThreadCount(kMaxThreadCount + 1));
}

struct RefusedCase {
  const char* name;
  std::string url;     // "@" stands for the server's file URL
  std::string target;  // relative to the test folder; "@" for the folder itself
  Result expected;
};

class TeemoRefusedTest : public TeemoTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TeemoRefusedTest, FailsAtOnceWithAResult) {
  const RefusedCase& c = GetParam();
  std::string url = c.url == "@" ? server_.Url() : c.url;
  std::string target = c.target == "@" ? dir_.string() : (dir_ / c.target).string();
  if (c.target.empty())
    target = "";
  Teemo t(FastOptions());
  std::vector<Result> seen;
  Task task = t.Start(url, target, [&](Result r) { seen.push_back(r); });
  ASSERT_EQ(task.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(task.get().result, c.expected);
  EXPECT_EQ(seen, std::vector<Result>{c.expected});
  EXPECT_EQ(t.GetRunState(), RunState::kIdle);
  EXPECT_EQ(server_.requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    TeemoRefusedTest,
    ::testing::Values(
        RefusedCase{"empty_url", "", "a.bin", Result::kInvalidUrl},
        RefusedCase{"blank_url", "   ", "a.bin", Result::kInvalidUrl},
        RefusedCase{"file_url", "file:///etc/passwd", "a.bin", Result::kInvalidUrl},
        RefusedCase{"inner_space", "http://exa mple.test/a", "a.bin", Result::kInvalidUrl},
        RefusedCase{"no_host", "http://", "a.bin", Result::kInvalidUrl},
        RefusedCase{"empty_target", "@", "", Result::kInvalidTargetPath},
        RefusedCase{"directory_target", "@", "@", Result::kInvalidTargetPath},
        RefusedCase{"missing_parent", "@", "no/such/a.bin", Result::kInvalidTargetPath}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct HttpErrorCase {
  const char* name;
  const char* path;
  int status_override;
  long expected_status;
};

class TeemoHttpErrorTest : public TeemoTest, public ::testing::WithParamInterface<HttpErrorCase> {};

TEST_P(TeemoHttpErrorTest, FailsWithTheHttpResultAndLeavesNothing) {
  TestHttpServer::Behaviour b;
  b.status_override = GetParam().status_override;
  server_.SetBehaviour(b);
  Options o = FastOptions();
  o.max_slice_retries = 1;
  Teemo t(o);
  Outcome out = t.Start(server_.Url(GetParam().path), target_, {}).get();
  EXPECT_EQ(out.result, Result::kHttpError);
  EXPECT_EQ(out.http_status, GetParam().expected_status);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(Exists(".teemo"));
  EXPECT_FALSE(Exists(".efdindex"));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         TeemoHttpErrorTest,
                         ::testing::Values(HttpErrorCase{"not_found", "/missing", 0, 404},
                                           HttpErrorCase{"forbidden", "/file.bin", 403, 403},
                                           HttpErrorCase{"server_error", "/file.bin", 500, 500}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TeemoTest, AConnectionCutMidBodyIsRetriedFromWhereItStopped) {
  TestHttpServer::Behaviour b;
  b.cut_after = 100 * 1024;
  server_.SetBehaviour(b);
  Teemo t(FastOptions(2));
  ExpectDownloaded(t.Start(server_.Url(), target_, {}).get(), body_);
  EXPECT_LT(server_.bytes_served(), static_cast<int64_t>(kSize) + 200 * 1024);
}

TEST_F(TeemoTest, ASlowRequestGivesItsBackHalfToIdleConnections) {
  Options o = FastOptions(4);
  o.min_slice_size = 256 * 1024;
  o.slow_request_seconds = 0.2;
  std::atomic<int> splits{0};
  o.log = [&](std::string_view line) {
    if (line.find("splitting") != std::string_view::npos)
      ++splits;
    if (getenv("TEEMO_TEST_LOG"))
      fprintf(stderr, "teemo: %.*s\n", int(line.size()), line.data());
  };
  TestHttpServer::Behaviour b;
  b.slow_range_start = 0;  // the probe, which becomes the first slice
  b.slow_delay = std::chrono::milliseconds(5);
  server_.SetBehaviour(b);
  Teemo t(o);
  ExpectDownloaded(t.Start(server_.Url(), target_, {}).get(), body_);
  EXPECT_GE(splits.load(), 1);
}

TEST_F(TeemoTest, AnEmptyFileDownloads) {
  server_.SetContent("");
  Teemo t(FastOptions());
  ExpectDownloaded(t.Start(server_.Url(), target_, {}).get(), "");
}

TEST_F(TeemoTest, DestroyingTheObjectStopsItsTask) {
  server_.SetBehaviour(Throttled());
  std::vector<Result> seen;
  {
    Teemo t(FastOptions());
    t.Start(server_.Url(), target_, [&](Result r) { seen.push_back(r); });
  }
  EXPECT_EQ(seen, std::vector<Result>{Result::kStopped});
}

// Servers that announce or send more than they should.
using net::testing::HostileServer;

HostileServer::Behaviour Raw(std::string answer) {
  HostileServer::Behaviour b;
  b.mode = HostileServer::Mode::kRawAnswer;
  b.hostile_path = "/file.bin";
  b.raw_answer = std::move(answer);
  return b;
}

std::string Url(const HostileServer& s) {
  return "http://127.0.0.1:" + std::to_string(s.port()) + "/file.bin";
}

constexpr int64_t kAnnounced = int64_t{512} << 20;
constexpr int64_t kSent = 64 * 1024;

// A head announcing 512 MiB, then 64 KiB of it, then the connection ends.
std::string BrokenOff(const std::string& status_and_range) {
  return "HTTP/1.1 " + status_and_range + "Content-Length: " +
         std::to_string(status_and_range.rfind("206", 0) == 0 ? kAnnounced - 1 : kAnnounced) +
         "\r\nConnection: close\r\n\r\n" + std::string(kSent, 'x');
}

int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

TEST_F(TeemoTest, AFailedTaskGivesBackTheSpaceItReservedButKeepsWhatItWrote) {
  const std::string answers[] = {
      BrokenOff("200 OK\r\n"),
      BrokenOff("206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(kAnnounced - 2) +
                "/" + std::to_string(kAnnounced) + "\r\n"),
  };
  for (const std::string& answer : answers) {
    HostileServer server(Raw(answer));
    Options o = FastOptions(1);
    o.max_slice_retries = 0;
    Teemo t(o);
    Outcome outcome = t.Start(Url(server), target_, {}).get();
    EXPECT_NE(outcome.result, Result::kSuccess);
    ASSERT_TRUE(Exists(".teemo")) << answer.substr(0, 20);
    // The written prefix may stay for a resume; the rest of the reservation may not.
    EXPECT_LT(AllocatedBytes(target_ + ".teemo"), 8 << 20) << answer.substr(0, 20);
    std::string head(kSent, '\0');
    std::ifstream(target_ + ".teemo", std::ios::binary).read(head.data(), kSent);
    EXPECT_EQ(head, std::string(kSent, 'x'));
    RemovePartialFiles(target_);
    EXPECT_FALSE(Exists(".teemo"));
    EXPECT_FALSE(Exists(".efdindex"));
  }
}

TEST_F(TeemoTest, AFileLargerThanAllowedFailsWithoutFillingTheDisk) {
  HostileServer::Behaviour endless;
  endless.mode = HostileServer::Mode::kEndless;  // no length: ends only when we stop reading
  endless.hostile_path = "/file.bin";
  HostileServer::Behaviour announced = endless;
  announced.announced_length = kAnnounced;
  const HostileServer::Behaviour cases[] = {
      endless,
      announced,
      Raw(BrokenOff("206 Partial Content\r\nContent-Range: bytes 0-" +
                    std::to_string(kAnnounced - 2) + "/" + std::to_string(kAnnounced) + "\r\n")),
  };
  for (const HostileServer::Behaviour& b : cases) {
    HostileServer server(b);
    Teemo t(FastOptions(2));
    ASSERT_TRUE(t.SetMaxFileSize(1 << 20));
    Outcome outcome = t.Start(Url(server), target_, {}).get();
    EXPECT_EQ(outcome.result, Result::kTooLarge);
    EXPECT_FALSE(Exists(""));
    if (Exists(".teemo")) {
      EXPECT_LE(static_cast<int64_t>(fs::file_size(target_ + ".teemo")), int64_t{1} << 20);
    }
    EXPECT_LE(server.bytes_sent(), uint64_t{64} << 20);
    RemovePartialFiles(target_);
  }
  // The limit holds only while idle, and a file within it downloads as before.
  Teemo t(FastOptions());
  ASSERT_TRUE(t.SetMaxFileSize(static_cast<int64_t>(body_.size())));
  ExpectDownloaded(t.Start(server_.Url(), target_, {}).get(), body_);
}

}  // namespace
}  // namespace teemo
