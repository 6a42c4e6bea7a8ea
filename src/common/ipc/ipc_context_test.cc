/*
 * Runs contexts against real channels and named mutexes, covering self filtering, registration,
 * statistics, namespace choice, queries and stopping. Tests either send through the transport or
 * feed text straight into the receive path, which skips the channel but still filters and starts
 * handler threads. Because handlers run on those threads, results are collected under a lock and
 * waited for. Sender and receiver are often the same process, so a test that wants a packet to
 * count as foreign has to change its sender pid.
 */
#include "src/common/ipc/ipc_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_names.h"
#include "src/common/ipc/ipc_querier.h"
#include "src/kits/ipc/channel.h"
#include "src/platform/named_mutex.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace ipc {
namespace {

using namespace std::chrono_literals;

// Collects what handlers get on their own threads.
class Recorder {
 public:
  MsgHandler Handler() {
    // Data must be a JSON object here, since value() throws on other types; an object without "n"
    // records an empty string.
    return [this](const IpcPacket& p) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(p.data.value("n", std::string()));
      cv_.notify_all();
      return true;
    };
  }
  bool WaitFor(const std::string& n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole list is searched, so an entry that arrived before the call is found without
    // waiting. The result is false only when the timeout passes first.
    return cv_.wait_for(lock, timeout,
                        [&] { return std::find(seen_.begin(), seen_.end(), n) != seen_.end(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// The member outlives each test body, so contexts local to a test are destroyed, and thereby
// stopped, while it is still in place.
class IpcContextTest : public ::testing::Test {
 protected:
  platform::ScopedPrefixForTesting prefix_;
};

// Whatever type is given as sender, Make stamps this process's pid, so the packet counts as
// self-sent until a test overwrites from_process_id.
IpcPacket Named(int from, int to, int msg, const std::string& n, bool self) {
  return IpcPacket::Make(from, to, msg, Json{{"n", n}}, self);
}

// Both packets claim to come from the store but carry our own pid, so only handle_self_ipc
// decides. The one to be dropped goes first, which lets the arrival of the second prove that the
// first was already judged.
TEST_F(IpcContextTest, SelfSentPacketsNeedHandleSelfIpc) {
  IpcContext context;
  context.InitWithNamespaceForTesting(kClientInstaller, true);
  Recorder recorder;
  ASSERT_TRUE(context.RegisterHandler(kMsgAppState, recorder.Handler()));
  ASSERT_TRUE(context.Send(Named(kClientAppStore, kClientInstaller, kMsgAppState, "dropped", false),
                           kSendGlobal));
  ASSERT_TRUE(context.Send(Named(kClientAppStore, kClientInstaller, kMsgAppState, "kept", true),
                           kSendGlobal));
  ASSERT_TRUE(recorder.WaitFor("kept"));
  // Filtering happens in arrival order on the receiving thread, so "dropped" is decided by now.
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"kept"});
}

TEST_F(IpcContextTest, FirstRegistrationWins) {
  IpcContext context;
  context.InitWithNamespaceForTesting(kClientInstaller, true);
  Recorder first, second;
  EXPECT_TRUE(context.RegisterHandler(kMsgAppState, first.Handler()));
  EXPECT_FALSE(context.RegisterHandler(kMsgAppState, second.Handler()));
  // An empty handler is refused although its id is still free.
  EXPECT_FALSE(context.RegisterHandler(kMsgInstallCtrl, nullptr));
  EXPECT_TRUE(context.RegisterResponder(kQueryStopDownload, [](const Json&) { return Json(1); }));
  EXPECT_FALSE(context.RegisterResponder(kQueryStopDownload, [](const Json&) { return Json(2); }));
  IpcPacket p = Named(kClientAppStore, kClientInstaller, kMsgAppState, "x", false);
  p.from_process_id = 1;  // not us
  context.HandleTextForTesting(p.Serialize());
  ASSERT_TRUE(first.WaitFor("x"));
  // Checked after the first handler has run, so the packet has been dispatched by now and not
  // merely delayed.
  EXPECT_TRUE(second.seen().empty());
}

// A handler still at work (a stop from the store waits for the pipeline) is waited for, so the
// process never tears down what it uses.
TEST_F(IpcContextTest, StopWaitsForARunningHandler) {
  IpcContext context;
  context.InitWithNamespaceForTesting(kClientInstaller, true);
  // The handler captures these by reference, which holds only because Stop waits for it before the
  // test returns.
  std::atomic<bool> started{false}, finished{false};
  ASSERT_TRUE(context.RegisterHandler(kMsgInstallCtrl, [&](const IpcPacket&) {
    started = true;
    // Long enough that Stop begins while the handler sleeps, and far below the 4000 ms bound, so a
    // correct Stop sees it finish.
    std::this_thread::sleep_for(300ms);
    finished = true;
    return true;
  }));
  IpcPacket p = Named(kClientAppStore, kClientInstaller, kMsgInstallCtrl, "stop", false);
  p.from_process_id = 1;  // not us
  context.HandleTextForTesting(p.Serialize());
  // Without this wait Stop could begin before the handler has entered its sleep, and the test
  // would not cover a handler in mid-work.
  while (!started)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(context.HandlersRunning());
  context.Stop();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(context.HandlersRunning());
}

TEST_F(IpcContextTest, MalformedTextsAreDroppedAndOnlyTimedPacketsCounted) {
  IpcContext context;
  context.InitWithNamespaceForTesting(kClientInstaller, true);
  Recorder recorder;
  context.RegisterHandler(kMsgAppState, recorder.Handler());
  // These texts are handled on the calling thread up to the start of the handler. The first is not
  // JSON and the second lacks "data", so both end at parsing. The third has no send time and no
  // sender pid: it is delivered but not counted.
  context.HandleTextForTesting("{not json");
  context.HandleTextForTesting(R"({"from":10001,"to":10008,"msg_id":50001})");
  context.HandleTextForTesting(
      R"({"from":10001,"to":10008,"msg_id":50001,"data":{"n":"untimed"},"to_process_id":0})");
  IpcPacket timed = Named(kClientAppStore, kClientInstaller, kMsgAppState, "timed", false);
  timed.from_process_id = 1;
  // Set back by 1000 microseconds, so the measured cost must come out at 1000 or more.
  timed.send_time_us = NowMicros() - 1000;
  context.HandleTextForTesting(timed.Serialize());
  ASSERT_TRUE(recorder.WaitFor("timed"));
  ASSERT_TRUE(recorder.WaitFor("untimed"));
  // Counting happens before the handler threads start, so the numbers are already final here. Of
  // the four texts only the timed packet leaves an entry.
  const RecvStats receives = context.quality_monitor().receives();
  ASSERT_EQ(receives.size(), 1u);
  EXPECT_EQ(receives.begin()->first, (StatKey{kClientAppStore, kClientInstaller, kMsgAppState}));
  EXPECT_EQ(receives.begin()->second.total, 1);
  EXPECT_GE(receives.begin()->second.avg_cost, 1000);
}

TEST_F(IpcContextTest, SendFailuresAndTheirStatistics) {
  IpcContext context;
  // Unknown target: refused before the transport, not counted.
  EXPECT_FALSE(context.Send(IpcPacket::Make(0, 10007, 1, nullptr, false), kSendGlobal));
  // Tested type without its readiness mutex: refused, not counted, even with a listener.
  auto store =
      ipckit::Channel::Connect("AppStore", ipckit::Mode::kReceiver, ipckit::Scope::kGlobal);
  EXPECT_FALSE(
      context.Send(IpcPacket::Make(0, kClientAppStore, kMsgStoreUrl, nullptr, true), kSendGlobal));
  // The listener got nothing, which shows that the refusal came from the missing mutex and not
  // from the transport.
  EXPECT_EQ(store->Receive(50ms), std::nullopt);
  EXPECT_TRUE(context.quality_monitor().sends().empty());
  // Untested type without a listener: the transport refuses, and that counts.
  EXPECT_FALSE(
      context.Send(IpcPacket::Make(7, kClientPcplvSdk, 80001, nullptr, false), kSendLocal));
  // One attempt and no success.
  EXPECT_EQ(context.quality_monitor().sends().at(StatKey{7, kClientPcplvSdk, 80001}),
            (SendStat{1, 0}));
}

// The context is never initialised, since sending needs no receiver of its own. Both channels
// listen throughout, so only the readiness mutex can decide which of them gets the packet.
TEST_F(IpcContextTest, AutoNamespaceFollowsTheTargetsReadiness) {
  IpcContext context;
  auto local = ipckit::Channel::Connect("AppStore", ipckit::Mode::kReceiver, ipckit::Scope::kLocal);
  auto global =
      ipckit::Channel::Connect("AppStore", ipckit::Mode::kReceiver, ipckit::Scope::kGlobal);
  uint32_t error = 0;
  {
    // Only the local mutex exists in this block, so the global test fails and the packet goes
    // local. The mutex is released at the end of the block, before the global one is created.
    auto ready = platform::NamedMutex::Create(ReadinessName(kClientAppStore, false), true, &error);
    ASSERT_TRUE(context.Send(IpcPacket::Make(0, kClientAppStore, kMsgStoreUrl, nullptr, true),
                             kSendAutoNamespace));
    EXPECT_TRUE(local->Receive(1s));
    EXPECT_FALSE(global->Receive(50ms));
  }
  auto ready = platform::NamedMutex::Create(ReadinessName(kClientAppStore, true), true, &error);
  ASSERT_TRUE(context.Send(IpcPacket::Make(0, kClientAppStore, kMsgStoreUrl, nullptr, true),
                           kSendAutoNamespace));
  EXPECT_TRUE(global->Receive(1s));
  EXPECT_FALSE(local->Receive(50ms));
}

TEST_F(IpcContextTest, StopEndsEverythingWithinItsBound) {
  IpcContext context;
  context.InitWithNamespaceForTesting(kClientInstaller, true);
  uint32_t error = 0;
  // Opening the mutex by name shows that Init published it; the same call after Stop must fail.
  EXPECT_TRUE(platform::NamedMutex::OpenExisting(ReadinessName(kClientInstaller, true), &error));
  EXPECT_TRUE(context.receiving());
  // Nobody listens: the failed send still counts.
  EXPECT_FALSE(context.Send(IpcPacket::Make(kClientInstaller, kClientPcplvSdk, 1, nullptr, false),
                            kSendGlobal));
  const auto start = std::chrono::steady_clock::now();
  context.Stop();
  // Stop may wait up to the bound twice, once for the receiver and once for handlers. Staying
  // under a single bound shows that neither wait ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, IpcContext::kStopBound);
  EXPECT_FALSE(context.receiving());
  EXPECT_TRUE(context.stopped());
  EXPECT_FALSE(platform::NamedMutex::OpenExisting(ReadinessName(kClientInstaller, true), &error));
  // Stop is final.
  context.Init(kClientInstaller);
  EXPECT_FALSE(context.receiving());
  // With a listener in place the send could succeed, so its refusal must come from the stopped
  // state.
  auto sdk = ipckit::Channel::Connect("PcplvSdk", ipckit::Mode::kReceiver, ipckit::Scope::kGlobal);
  EXPECT_FALSE(context.Send(IpcPacket::Make(kClientInstaller, kClientPcplvSdk, 1, nullptr, false),
                            kSendGlobal));
  // The stopped context must answer at once with its own outcome, distinct from a failed send or a
  // timeout.
  EXPECT_EQ(context.QueryWithOutcome(kClientPcplvSdk, 1, nullptr, 5s, kSendGlobal).get().outcome,
            QueryOutcome::kStopped);
  // The statistics went to the registry.
  EXPECT_NE(platform::WideToUtf8(base::ReadRegText(platform::Hive::kCurrentUser,
                                                   L"SOFTWARE\\Zedmont\\Nimbrel",
                                                   L"ipc_send_analysis", L""))
                .find(R"("from":10008,"to":20001,"msg_id":1,"total":1)"),
            std::string::npos);
}

// The query may wait 60000 ms, so an answer within the 4000 ms bound can only come from Stop
// interrupting it.
TEST_F(IpcContextTest, StopWakesAWaitingQuery) {
  IpcContext context;
  context.InitWithNamespaceForTesting(kClientInstaller, true);
  // A downloader that takes the query and never answers.
  auto silent = ipckit::Channel::Connect("InstallerDownloader", ipckit::Mode::kReceiver,
                                         ScopeOf(IsElevatedProcess()));
  auto pending =
      IpcQuerier::Query(kClientInstallerDownloader, kQueryStopDownload, QueryStopDownload{5}, 60000,
                        IsElevatedProcess() ? kSendGlobal : kSendLocal, context);
  // Receiving the request first makes sure the query has gone out before Stop is called.
  std::optional<std::string> request = silent->Receive(5s);
  ASSERT_TRUE(request);
  auto packet = IpcPacket::Parse(*request);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->msg_id, kMsgQuery);
  // Compared as text, so the order of the keys matters as well as their values.
  EXPECT_EQ(packet->data.dump(), R"({"query_id":50001,"data":{"channel_id":5}})");
  EXPECT_EQ(packet->handle_self_ipc, false);
  ASSERT_TRUE(packet->response_channel);
  context.Stop();
  ASSERT_EQ(pending.wait_for(IpcContext::kStopBound), std::future_status::ready);
  EXPECT_EQ(pending.get(), std::nullopt);
}

TEST_F(IpcContextTest, QueryWithoutReceiverFailsAndSilentOneTimesOut) {
  IpcContext context;
  // The downloader type is not readiness-tested, so the query gets as far as the transport and
  // fails there because nobody listens.
  EXPECT_EQ(context.QueryWithOutcome(kClientInstallerDownloader, 1, nullptr, 5s, kSendLocal)
                .get()
                .outcome,
            QueryOutcome::kSendFailed);
  auto silent = ipckit::Channel::Connect("InstallerDownloader", ipckit::Mode::kReceiver,
                                         ipckit::Scope::kLocal);
  // The same call with a listener that never answers. The timeout of 300 ms is shorter than one
  // kQueryWait step of 1000 ms.
  QueryResult result =
      context.QueryWithOutcome(kClientInstallerDownloader, 1, nullptr, 300ms, kSendLocal).get();
  EXPECT_EQ(result.outcome, QueryOutcome::kTimedOut);
  EXPECT_FALSE(result.reply);
}

}  // namespace
}  // namespace ipc
