// The SDK's transport against the real collector over loopback, with the development key pair.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <thread>

#include "pharox_sdk/src/report/testing/fake_clock.h"
#include "pharox_sdk/src/report/transport_mgr.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "tools/devserver/collector/event_collector.h"

namespace devserver {
namespace {

// A Windows-style path as the SDK expects it; SetUp creates it inside the test prefix and Rows
// maps the database file to a host path.
constexpr char kFolder[] = "C:\\db";

// Polls every 10 ms against the real steady clock, not the FakeClock, for up to 15 seconds. The
// last call after the deadline catches a condition that came true during the final sleep.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct Row {
  int64_t report_count;
  int64_t running;
};

class TransportRoundTripTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CreateDirectoryTree(L"C:\\db"));
    root_ = prefix_.path() / "collector";
    config_.app_key = "ROUNDTRIPTESTKEY";
    config_.db_path = kFolder;
  }

  // Port 0 takes a free port. The outage test passes a fixed port to bring a new collector up
  // where the old one listened.
  void StartCollector(uint16_t port = 0) {
    CollectorOptions options;
    options.root = root_;
    options.port = port;
    collector_ = std::make_unique<EventCollector>(options);
    std::string error;
    ASSERT_TRUE(collector_->Start(&error)) << error;
  }

  void StartTransport(uint16_t port) {
    pharox::TransportOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    // Retry delays follow this clock, so a test moves time forward with AdvanceSeconds instead of
    // sleeping.
    options.clock = &clock_;
    transport_ = std::make_unique<pharox::TransportMgr>(options);
    transport_->Start(config_);
  }

  void Report(const pharox::StringMap& params) {
    auto request = transport_->MakeRequest("install_click", params);
    ASSERT_TRUE(request->valid());
    transport_->AddPendingRequest(request);
  }

  // Reads the transport's event table through a separate read-only connection opened per call, so
  // polling sees current rows without changing them.
  std::vector<Row> Rows() {
    auto file =
        platform::ToHostPath(pharox::RequestStorage::DatabaseFileName(kFolder, config_.app_key));
    SQLite::Database db(file->string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT report_count, running FROM pharox_events");
    std::vector<Row> rows;
    while (q.executeStep())
      rows.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64()});
    return rows;
  }

  std::vector<nlohmann::json> Events() {
    std::vector<nlohmann::json> events;
    std::ifstream in(root_ / "events.jsonl");
    for (std::string line; std::getline(in, line);)
      events.push_back(nlohmann::json::parse(line));
    return events;
  }

  void Control(const nlohmann::json& control) {
    std::ofstream(root_ / "collector.json") << control.dump();
  }

  void TearDown() override {
    // The transport stops first, so it is not still uploading while the collector shuts down.
    // Either pointer can be null if a test ended early.
    if (transport_)
      transport_->Stop();
    if (collector_)
      collector_->Stop();
  }

  platform::ScopedPrefixForTesting prefix_;
  pharox::FakeClock clock_;
  pharox::PharoxConfig config_;
  std::filesystem::path root_;
  std::unique_ptr<EventCollector> collector_;
  std::unique_ptr<pharox::TransportMgr> transport_;
};

TEST_F(TransportRoundTripTest, EventArrivesDecryptedAndLeavesTheStore) {
  StartCollector();
  StartTransport(collector_->port());
  Report({{"q", "a=b&c"}, {"event_time", "1700000000000"}, {"note", "\xE4\xB8\xAD"}});
  // Both conditions are needed: the collector stores the event before the transport has handled
  // the answer and deleted its row.
  ASSERT_TRUE(WaitFor([&] { return Events().size() == 1 && Rows().empty(); }));
  const auto event = Events()[0];
  EXPECT_EQ(event["app_key"], "ROUNDTRIPTESTKEY");
  EXPECT_EQ(event["event_code"], "install_click");
  EXPECT_EQ(event["event_time"], 1700000000000);
  EXPECT_EQ(event["params"]["q"], "a%3Db%26c");
  EXPECT_EQ(event["params"]["note"], "\xE4\xB8\xAD");
}

TEST_F(TransportRoundTripTest, ThreeRejectionsWaitInTheStoreAndAreRetriedAfterFiveSeconds) {
  StartCollector();
  // Written before the transport starts, so the first upload already meets the rejection.
  Control({{"result", -1}, {"times", 3}});
  StartTransport(collector_->port());
  Report({{"k", "v"}});
  ASSERT_TRUE(WaitFor([&] {
    auto rows = Rows();
    // Waiting for running to return to 0 as well as for the third connection ensures the last
    // rejection has been recorded in the row.
    return collector_->connections() == 3 && rows.size() == 1 && rows[0].running == 0;
  }));
  EXPECT_EQ(Rows()[0].report_count, 3);
  EXPECT_TRUE(Events().empty());

  // The three rejections are used up, so the retry that this step releases is the fourth
  // connection and is accepted.
  clock_.AdvanceSeconds(5);
  ASSERT_TRUE(WaitFor([&] { return Rows().empty(); }));
  ASSERT_EQ(Events().size(), 1u);
  // The retried frame carries the count of earlier failed attempts, 3, as a parameter.
  EXPECT_EQ(Events()[0]["params"]["report_count"], "3");
}

TEST_F(TransportRoundTripTest, CollectorThatClosesWithoutDataRemovesTheEvent) {
  StartCollector();
  Control({{"mode", "close"}});
  StartTransport(collector_->port());
  Report({{"k", "v"}});
  // A close without data ends the event's life in the store after one connection, unlike a -1
  // answer, which leads to further attempts.
  ASSERT_TRUE(WaitFor([&] { return collector_->connections() == 1 && Rows().empty(); }));
}

TEST_F(TransportRoundTripTest, EventsSurviveACollectorOutage) {
  StartCollector();
  // The port is remembered before the collector goes away, because the transport keeps this
  // address for the whole test.
  const uint16_t port = collector_->port();
  collector_->Stop();
  collector_.reset();
  StartTransport(port);
  Report({{"k", "v"}});
  ASSERT_TRUE(WaitFor([&] {
    auto rows = Rows();
    // Failed connections count like rejections: after three the row is kept, idle, until the clock
    // moves on.
    return rows.size() == 1 && rows[0].running == 0 && rows[0].report_count == 3;
  }));
  StartCollector(port);
  clock_.AdvanceSeconds(5);
  ASSERT_TRUE(WaitFor([&] { return Rows().empty(); }));
  EXPECT_EQ(Events().size(), 1u);
}

}  // namespace
}  // namespace devserver
