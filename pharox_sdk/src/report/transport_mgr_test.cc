/*
 * Drives a TransportMgr with its real threads and SQLite store, mostly against scripted uploaders,
 * and checks what was uploaded and which rows remain. A fake clock decides when the store is
 * reloaded, while threads and idle waits run in real time, so results are polled with WaitFor. The
 * fixture holds the prefix, clock and configuration; a test that starts a second transport on them
 * plays the next run of the program on the same database. The last test uses the real TCP uploader
 * instead of a fake one.
 */
#include "pharox_sdk/src/report/transport_mgr.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "pharox_sdk/src/report/testing/fake_clock.h"
#include "pharox_sdk/src/report/testing/fake_uploader.h"
#include "pharox_sdk/src/report/testing/hostile_peer.h"
#include "pharox_sdk/src/report/uploader.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"

namespace pharox {
namespace {

constexpr char kFolder[] = "C:\\db";
// Shared by the transport and Answer: a response has to be encoded with the key RunRequest decodes
// with, or a scripted -1 could pass for an undecodable answer, which counts as accepted.
const SessionKey kSession{"0123456789ABCDEF", std::string(172, 'W')};

// Waits (really) for something another thread does; never a timing assertion.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Checked once more after the deadline, so a condition that came true during the last sleep
  // still counts.
  return done();
}

// Gives every upload the same outcome: ok is what Upload returns, result what the server answers.
// (true, -1) is a delivery the server refuses, (false, nullopt) a network failure; nullopt leaves
// the response untouched.
FakeUploader::Script Answer(bool ok, std::optional<int32_t> result) {
  return [ok, result](int, std::string* response) {
    if (result)
      *response = *EncodeResponseFrame(*result, kSession.key);
    return ok;
  };
}

struct Row {
  int64_t report_count = -1;
  int64_t running = -1;
  std::string content;
};

class TransportMgrTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CreateDirectoryTree(L"C:\\db"));
    config_.app_key = "TRANSPORTTESTKEY";
    config_.db_path = kFolder;
    // Short, so that an upload still out does not hold Stop for long. Tests that depend on a
    // longer drain raise it before calling Start.
    config_.stop_wait_ms = 200;
  }

  // A zero idle_wait keeps the transport's default of 300 ms. The transport copies config_ during
  // this call, so later changes to it have no effect on that transport.
  std::unique_ptr<TransportMgr> Start(std::shared_ptr<FakeUploader> uploader,
                                      size_t workers = 2,
                                      std::chrono::milliseconds idle_wait = {}) {
    TransportOptions options;
    if (idle_wait.count() > 0)
      options.idle_wait = idle_wait;
    options.host = "127.0.0.1";
    options.port = 9;
    options.clock = &clock_;
    options.workers = workers;
    options.uploader = std::move(uploader);
    options.session = kSession;
    auto mgr = std::make_unique<TransportMgr>(options);
    mgr->Start(config_);
    return mgr;
  }

  // A failed ASSERT_TRUE leaves only this helper; the test itself goes on without the request.
  void Report(TransportMgr* mgr, const std::string& code = "ev") {
    auto request = mgr->MakeRequest(code, {{"event_time", "1700000000000"}, {"log_id", "L"}});
    ASSERT_TRUE(request->valid());
    mgr->AddPendingRequest(request);
  }

  // Opens its own read-only connection on each call, while the transport may be writing, so the
  // result is a snapshot that can be out of date at once. The file has to exist, since a read-only
  // open does not create it and SQLiteCpp throws.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    auto file = platform::ToHostPath(RequestStorage::DatabaseFileName(kFolder, config_.app_key));
    SQLite::Database db(file->string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT report_count, running, event_content FROM pharox_events");
    while (q.executeStep()) {
      rows.push_back(
          {q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getString()});
    }
    return rows;
  }

  platform::ScopedPrefixForTesting prefix_;
  // Transports hold a pointer to this clock, so they must be destroyed before the fixture; the
  // tests keep them in locals.
  FakeClock clock_;
  PharoxConfig config_;
};

TEST_F(TransportMgrTest, AcceptedRequestLeavesTheStore) {
  auto uploader = std::make_shared<FakeUploader>(Answer(true, 0));
  auto mgr = Start(uploader);
  Report(mgr.get());
  // The call count alone would be too early: the row goes only when the transport thread runs
  // OnSuccess.
  ASSERT_TRUE(WaitFor([&] { return uploader->calls() == 1 && Rows().empty(); }));
  mgr->Stop();
  EXPECT_EQ(uploader->calls(), 1);
}

TEST_F(TransportMgrTest, EmptyOrUndecodableAnswersCountAsAccepted) {
  // Upload returns true for both answers, so only the handling of the response is tested. The
  // second round reuses the database that the first one left empty.
  for (const char* answer : {"", "not a frame"}) {
    auto uploader = std::make_shared<FakeUploader>([answer](int, std::string* response) {
      *response = answer;
      return true;
    });
    auto mgr = Start(uploader);
    Report(mgr.get());
    EXPECT_TRUE(WaitFor([&] { return uploader->calls() == 1 && Rows().empty(); })) << answer;
    mgr->Stop();
  }
}

TEST_F(TransportMgrTest, RejectedThreeTimesWaitsInTheStoreThenReloads) {
  auto uploader = std::make_shared<FakeUploader>(Answer(true, -1));
  auto mgr = Start(uploader);
  Report(mgr.get());
  // The third upload is counted before its failure has been handled; running at 0 shows that the
  // row has been put back to wait.
  ASSERT_TRUE(WaitFor([&] {
    auto rows = Rows();
    return uploader->calls() == 3 && rows.size() == 1 && rows[0].running == 0;
  }));
  auto rows = Rows();
  EXPECT_EQ(rows[0].report_count, 3);
  EXPECT_NE(rows[0].content.find(R"("report_count":"3")"), std::string::npos);

  // Exactly the reload interval is enough, because only an age below 5 seconds makes MaybeReload
  // wait.
  clock_.AdvanceSeconds(5);
  ASSERT_TRUE(WaitFor([&] { return uploader->calls() == 4 && Rows()[0].running == 0; }));
  EXPECT_EQ(Rows()[0].report_count, 4);  // one attempt per reload from now on
  mgr->Stop();
}

// A run whose collector refused everything leaves its events in the store; the next run is short
// (under the reload interval) and still sends them, beside its own.
TEST_F(TransportMgrTest, EventsLeftByAnEarlierRunLeaveWithTheNextShortRun) {
  {
    auto refusing = std::make_shared<FakeUploader>(Answer(true, -1));
    auto mgr = Start(refusing);
    Report(mgr.get(), "first");
    Report(mgr.get(), "second");
    // Two events with three immediate attempts each make 6 uploads.
    ASSERT_TRUE(WaitFor([&] {
      auto rows = Rows();
      return refusing->calls() == 6 && rows.size() == 2 && rows[0].running == 0 &&
             rows[1].running == 0;
    }));
    mgr->Stop();
  }
  // The clock is not advanced, so only the reload of the first passes can bring the two stored
  // events. With one attempt each and the new event, that makes 3 uploads.
  auto accepting = std::make_shared<FakeUploader>(Answer(true, 0));
  auto mgr = Start(accepting);
  Report(mgr.get(), "third");
  EXPECT_TRUE(WaitFor([&] { return accepting->calls() == 3 && Rows().empty(); }))
      << accepting->calls() << " uploads, " << Rows().size() << " rows left";
  mgr->Stop();
}

TEST_F(TransportMgrTest, NetworkFailuresRetryAtOnceThenWait) {
  // Upload returns false here, so no answer is decoded; the retries must follow the same course as
  // after a refusal.
  auto uploader = std::make_shared<FakeUploader>(Answer(false, std::nullopt));
  auto mgr = Start(uploader);
  Report(mgr.get());
  ASSERT_TRUE(WaitFor([&] {
    auto rows = Rows();
    return uploader->calls() == 3 && rows.size() == 1 && rows[0].running == 0;
  }));
  EXPECT_EQ(Rows()[0].report_count, 3);
  mgr->Stop();
}

TEST_F(TransportMgrTest, WithoutStoreARequestIsDroppedAfterThreeFailures) {
  config_.enable_storage = 0;
  auto uploader = std::make_shared<FakeUploader>(Answer(false, std::nullopt));
  auto mgr = Start(uploader);
  Report(mgr.get());
  ASSERT_TRUE(WaitFor([&] { return uploader->calls() == 3; }));
  // Moves the clock far past the reload interval, then sleeps for longer than two idle waits of
  // 300 ms, so that the thread gets passes in which a further upload would show.
  clock_.AdvanceSeconds(60);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(uploader->calls(), 3);
  mgr->Stop();
  EXPECT_FALSE(std::filesystem::exists(
      *platform::ToHostPath(RequestStorage::DatabaseFileName(kFolder, config_.app_key))));
}

TEST_F(TransportMgrTest, NeverMoreUploadsAtOnceThanWorkers) {
  std::mutex mutex;
  int active = 0;
  int peak = 0;
  auto uploader = std::make_shared<FakeUploader>([&](int, std::string*) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Raised and compared under one lock, so each overlap is counted. The 20 ms sleep after it
      // gives the uploads time to overlap.
      peak = std::max(peak, ++active);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(mutex);
    --active;
    return true;
  });
  auto mgr = Start(uploader, /*workers=*/2);
  for (int i = 0; i < 12; ++i)
    Report(mgr.get());
  ASSERT_TRUE(WaitFor([&] { return uploader->calls() == 12 && Rows().empty(); }));
  mgr->Stop();
  std::lock_guard<std::mutex> lock(mutex);
  // An upper bound only, since scheduling may keep two uploads from ever overlapping.
  EXPECT_LE(peak, 2);
}

TEST_F(TransportMgrTest, StopAbandonsASlowUploadAndTheNextRunSendsIt) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  auto slow = std::make_shared<FakeUploader>([&](int, std::string*) {
    std::unique_lock<std::mutex> lock(mutex);
    // Ends after 5 seconds even if release is never set, so a worker is not held for good.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    return true;
  });
  {
    auto mgr = Start(slow);
    Report(mgr.get());
    ASSERT_TRUE(WaitFor([&] { return slow->calls() == 1; }));
    // The upload is released at about 400 ms, after Stop has given up draining at about 200 ms.
    // Its success is then posted to a loop that has ended, so OnSuccess never runs and the row
    // survives.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
      cv.notify_all();
    });
    mgr->Stop();  // waits 200 ms, then leaves the upload behind
    releaser.join();
    EXPECT_TRUE(mgr->stopped());
  }
  ASSERT_EQ(Rows().size(), 1u);
  // Still 1, as TakePending recorded it: the next run has to pick up such a row as well as those
  // marked 0.
  EXPECT_EQ(Rows()[0].running, 1);

  auto uploader = std::make_shared<FakeUploader>(Answer(true, 0));
  auto mgr = Start(uploader);
  clock_.AdvanceSeconds(5);
  ASSERT_TRUE(WaitFor([&] { return uploader->calls() == 1 && Rows().empty(); }));
  mgr->Stop();
}

TEST_F(TransportMgrTest, StopWakesTheIdleThreadAndStillDrainsWhatWasQueued) {
  // Idle waits and the drain bound of an hour: Stop only returns if its wake-up reaches the
  // thread, however often it comes while the thread is about to wait.
  config_.stop_wait_ms = 3600 * 1000;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto uploader = std::make_shared<FakeUploader>(Answer(true, 0));
    auto mgr = Start(uploader, 2, std::chrono::hours(1));
    // Even rounds stop an empty transport and expect 0 uploads; odd rounds stop one that was just
    // given a request and expect 1.
    if (round % 2)
      Report(mgr.get());  // queued without a wake-up of its own
    std::atomic<bool> stopped{false};
    // Stop runs on a thread of its own so that the test can give up after 30 seconds instead of
    // blocking with it.
    std::thread stopper([&] {
      mgr->Stop();
      stopped = true;
    });
    const bool returned = WaitFor([&] { return stopped.load(); }, std::chrono::seconds(30));
    EXPECT_TRUE(returned) << "Stop did not wake the transport thread";
    if (!returned)
      std::abort();  // the thread sleeps for an hour: no point waiting for it
    stopper.join();
    EXPECT_EQ(uploader->calls(), round % 2);
  }
}

TEST_F(TransportMgrTest, StopDrainsQueuedRequestsFirst) {
  auto uploader = std::make_shared<FakeUploader>(Answer(true, 0));
  // The default of 200 ms could run out on a slow machine and leave some of the six requests in
  // the store.
  config_.stop_wait_ms = 5000;
  auto mgr = Start(uploader, /*workers=*/2);
  for (int i = 0; i < 6; ++i)
    Report(mgr.get());
  // The requests need not have been taken yet: a pass that sees running() false still takes the
  // pending list and dispatches it.
  mgr->Stop();
  EXPECT_EQ(uploader->calls(), 6);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(TransportMgrTest, StopKeepsItsPromiseAgainstAPeerThatTrickles) {
  // The real TCP uploader against a collector that answers one byte every 2 seconds.
  HostilePeer peer(HostilePeer::Mode::kTrickle);
  config_.stop_wait_ms = 1000;
  TransportOptions options;
  options.host = "127.0.0.1";
  options.port = peer.port();
  options.clock = &clock_;
  options.workers = 2;
  options.session = kSession;
  // No uploader is set in the options, so Start makes one from config_.transport_type.
  TransportMgr mgr(options);
  mgr.Start(config_);
  Report(&mgr);
  // Once a byte has been sent, the answer is under way but incomplete, so Stop meets an upload
  // that is still reading.
  ASSERT_TRUE(WaitFor([&] { return peer.bytes_sent() > 0; }));

  const auto start = std::chrono::steady_clock::now();
  mgr.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(mgr.stopped());
  // The drain wait, then what is left of an upload under the short limits; the slack covers a
  // loaded machine. The peer would hold an unbounded upload for 15 seconds.
  const auto promised = std::chrono::milliseconds(config_.stop_wait_ms) +
                        kTcpUploadLimits.connect_stopping + kTcpUploadLimits.receive_stopping;
  // The promise is 1000 + 500 + 500 ms; with the 2 seconds of slack Stop has to return in under 4
  // seconds.
  EXPECT_LT(took, promised + std::chrono::seconds(2));
}

}  // namespace
}  // namespace pharox
