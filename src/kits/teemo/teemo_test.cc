/*
 * Runs whole downloads against a loopback HTTP server and checks four things: the task's outcome,
 * what the callbacks saw, the files on disk and the server's own counters. Each test blocks on the
 * task or destroys the downloader before it reads what the callbacks recorded, since those vectors
 * and counters are read without a lock. Pausing and stopping at a given share of the file happens
 * inside the progress callback, which ties the moment to bytes received and not to the clock. The
 * server's byte and request counts show what the finished file can't: whether data was fetched
 * twice or a refused task reached the network.
 */
#include "src/kits/teemo/teemo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "src/kits/teemo/slice_index.h"
#include "src/kits/teemo/testing/teemo_fixture.h"

namespace teemo {
namespace {

namespace fs = std::filesystem;
using testing::FastOptions;
using testing::kSize;
using testing::MakeBody;
using testing::Md5Hex;
using testing::Seen;
using testing::TeemoTest;
using testing::TestHttpServer;
using testing::Throttled;
using testing_support::ReadFileText;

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
  // More than one ranged request proves that the body was really fetched in parts; a single thread
  // may fetch it either way.
  if (GetParam().threads > 1) {
    EXPECT_GT(server_.ranged_requests(), 1);
  }
  // Equality means that no byte was sent twice. The redirect answer adds nothing, as the server
  // counts only bytes of the file body.
  EXPECT_EQ(server_.bytes_served(), static_cast<int64_t>(kSize));
  EXPECT_EQ(t.GetRunState(), RunState::kIdle);
}

// Even shares for 16 threads would be about 196685 bytes each, still above the 131072 byte minimum
// slice that FastOptions sets.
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
  // Waits for answers of the stopped run to end, so that their last bytes don't count against the
  // second run.
  server_.ResetCounters();
  // The first object is already destroyed, so the resume has to work from the two files checked
  // above.
  Teemo again(FastOptions());
  Seen seen;
  // The padding must be trimmed and the URL still recognised as that of the stopped download.
  ExpectDownloaded(StartRecorded(again, seen, "  " + server_.Url() + " ").get(), body_);
  EXPECT_GT(server_.bytes_served(), 0);
  // The stop came at 1048987 bytes or later, so at most 2097975 may be served now. Data that
  // arrived after the callback read its count only lowers the figure, hence no exact match.
  EXPECT_LE(server_.bytes_served(), static_cast<int64_t>(kSize) - at_stop);
  std::vector<std::string> validators = server_.if_range_values();
  // Without this check the loop below would pass on an empty list, even if the resume never sent
  // If-Range.
  EXPECT_FALSE(validators.empty());
  for (const std::string& v : validators) {
    EXPECT_EQ(v, server_.etag());
  }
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
  // Without an index the second run would start from nothing anyway and the test would prove
  // nothing, so it ends here.
  ASSERT_TRUE(Exists(".efdindex"));

  // Seed 99 differs from the fixture's 7, so even a body of equal size has other bytes, and a file
  // mixed from old and new parts fails the comparison.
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
  // Eight threads are allowed, yet the answer to the first request has to be used as the whole
  // stream, not dropped and asked for again.
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_EQ(server_.bytes_served(), static_cast<int64_t>(kSize));
  // With no Content-Length the total can't come from the headers, so the last progress call must
  // report the size that was actually received.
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
    // Progress calls have to go on during a pause, because the eighth recorded value is what
    // resumes the task; without them the get() below would never return.
    if (t.GetRunState() == RunState::kPaused) {
      while_paused.push_back(done);
      if (while_paused.size() == 8) {
        EXPECT_TRUE(t.Resume());
      }
    } else if (while_paused.empty() && total > 0 && done >= total / 4) {
      EXPECT_TRUE(t.Pause());
      EXPECT_FALSE(t.Pause());
      EXPECT_EQ(t.GetRunState(), RunState::kPaused);
      // The count at the moment of the pause is the first entry; the other seven come from later
      // calls and must equal it.
      while_paused.push_back(done);
    }
  });
  ExpectDownloaded(task.get(), body_);
  ASSERT_EQ(while_paused.size(), 8u);
  for (int64_t d : while_paused) {
    EXPECT_EQ(d, while_paused.front());
  }
  EXPECT_GT(seen.speed_calls, 0);
  // The speed calls report bytes per interval, so their sum may fall short of the file size but
  // must not count a byte twice.
  EXPECT_LE(seen.speed_sum, static_cast<int64_t>(kSize));
  EXPECT_FALSE(t.Resume());
}

TEST_F(TeemoTest, StartWhileRunningFailsAtOnceAndThreadCountIsFixed) {
  // Throttling keeps the first task busy while the second Start, SetThreadCount and Stop are tried
  // on it.
  server_.SetBehaviour(Throttled());
  Teemo t(FastOptions());
  Task running = t.Start(server_.Url(), target_, {});
  std::vector<Result> second;
  Task refused = t.Start(server_.Url(), target_, [&](Result r) { second.push_back(r); });
  // A zero wait shows that the refusal is ready when Start returns. The result callback has run by
  // then too, which the check of the list below relies on.
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(refused.get().result, Result::kAlreadyRunning);
  EXPECT_EQ(second, std::vector<Result>{Result::kAlreadyRunning});
  EXPECT_FALSE(t.SetThreadCount(8));
  EXPECT_TRUE(t.Stop());
  EXPECT_EQ(running.get().result, Result::kStopped);
  // get() has returned, so the object is idle: there is nothing left to stop, and the thread count
  // may change again.
  EXPECT_FALSE(t.Stop());
  EXPECT_TRUE(t.SetThreadCount(8));
  EXPECT_EQ(t.GetThreadCount(), 8);
  // Both values lie just outside the accepted range of 1 to kMaxThreadCount.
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
  // Joining an empty name to the folder gives the folder path, not an empty string, so this case
  // is set by hand.
  if (c.target.empty())
    target = "";
  Teemo t(FastOptions());
  std::vector<Result> seen;
  Task task = t.Start(url, target, [&](Result r) { seen.push_back(r); });
  ASSERT_EQ(task.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(task.get().result, c.expected);
  EXPECT_EQ(seen, std::vector<Result>{c.expected});
  EXPECT_EQ(t.GetRunState(), RunState::kIdle);
  // Bad arguments must be caught before any connection is made, even where the URL itself is good.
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

// An override of 0 leaves the server's normal answer in place, so not_found gets its 404 from the
// unknown path alone.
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
  // The server gives the same error to every request, so retries can't succeed and only lengthen
  // the test.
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
  // The server clears this setting as it takes the first request, so one answer breaks off after
  // 102400 bytes and the retry runs to its end.
  b.cut_after = 100 * 1024;
  server_.SetBehaviour(b);
  Teemo t(FastOptions(2));
  ExpectDownloaded(t.Start(server_.Url(), target_, {}).get(), body_);
  // A perfect resume serves kSize bytes in total; the bound leaves just under 200 KiB for data
  // that is sent again.
  EXPECT_LT(server_.bytes_served(), static_cast<int64_t>(kSize) + 200 * 1024);
}

TEST_F(TeemoTest, ASlowRequestGivesItsBackHalfToIdleConnections) {
  Options o = FastOptions(4);
  o.min_slice_size = 256 * 1024;
  // At 1 KiB per 5 ms a quarter of the file needs over 3.8 seconds, far beyond this limit, while
  // the other connections run at full speed and fall idle.
  o.slow_request_seconds = 0.2;
  // Atomic because the log function may be called from a thread other than the test's.
  std::atomic<int> splits{0};
  // Replaces the log function from FastOptions, so the echo to stderr is repeated here. The test
  // depends on the word "splitting" in the downloader's log text.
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
  // For an empty body the server answers any range with 416, since even offset 0 is not below size
  // 0, and a plain request with 200 and length 0. The result must be success, an empty file and
  // the MD5 of no data.
  ExpectDownloaded(t.Start(server_.Url(), target_, {}).get(), "");
}

TEST_F(TeemoTest, DestroyingTheObjectStopsItsTask) {
  server_.SetBehaviour(Throttled());
  // Declared outside the block so that it outlives the downloader, whose destructor must deliver
  // the result before it returns: the list is read right after.
  std::vector<Result> seen;
  {
    Teemo t(FastOptions());
    t.Start(server_.Url(), target_, [&](Result r) { seen.push_back(r); });
  }
  EXPECT_EQ(seen, std::vector<Result>{Result::kStopped});
}

}  // namespace
}  // namespace teemo
