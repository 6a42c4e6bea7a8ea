// The receive path across real processes: ipc_test_peer plays the other client types.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "src/common/base/registry_values.h"
#include "src/common/ipc/app_state.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_querier.h"
#include "src/common/ipc/testing/peer_process.h"
#include "src/kits/ipc/channel.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace ipc {
namespace {

using namespace std::chrono_literals;
using testing::ReadLines;
using testing::ReceiverOptions;
using testing::WaitForLines;

// A line without "n" gives "", and repeated names collapse, so a test that cares about duplicates
// must compare the number of lines too.
std::set<std::string> Names(const std::vector<Json>& lines) {
  std::set<std::string> names;
  for (const Json& line : lines)
    names.insert(line.at("data").value("n", ""));
  return names;
}

// Holds as soon as every wanted name is there, whatever else has arrived, so callers compare the
// exact set afterwards. The names are captured by value because the predicate outlives this call.
auto HasNames(std::set<std::string> wanted) {
  return [wanted](const std::vector<Json>& lines) {
    std::set<std::string> names = Names(lines);
    for (const std::string& n : wanted) {
      if (!names.count(n))
        return false;
    }
    return true;
  };
}

// A new fixture is built for each test, and with it a new prefix, whose path tells the peers where
// to meet the test process.
class IpcProcessTest : public ::testing::Test {
 protected:
  platform::ScopedPrefixForTesting prefix_;
  std::filesystem::path dir() const { return prefix_.path(); }
};

TEST_F(IpcProcessTest, OnlyPacketsForThisTypeAndProcessReachAHandler) {
  auto peer = testing::StartReceiver(dir(), {kClientInstaller, "global", {kMsgAppState}, ""});
  ASSERT_TRUE(peer);
  IpcContext sender;
  auto send = [&](const std::string& n, std::optional<int64_t> to_pid,
                  std::optional<int64_t> from_pid = std::nullopt, bool self = false) {
    IpcPacket p =
        IpcPacket::Make(kClientAppStore, kClientInstaller, kMsgAppState, Json{{"n", n}}, self);
    // Assigned even when empty: nullopt removes the 0 that Make put there. An empty from_pid, by
    // contrast, keeps this process's own id from Make.
    p.to_process_id = to_pid;
    if (from_pid)
      p.from_process_id = from_pid;
    // Send has to succeed for the unwanted packets as well, since it is the receiver that drops
    // them and the sender is not told.
    ASSERT_TRUE(sender.Send(p, kSendGlobal)) << n;
  };
  send("own pid", peer->pid);
  send("any pid", 0);
  send("other pid", peer->pid + 100000);
  // Absent is not the same as 0: this packet is dropped, while "any pid" with an explicit 0
  // arrives.
  send("no pid", std::nullopt);
  // Carries the peer's own pid as its sender, so the peer takes it for its own packet and drops
  // it. The next one differs only in handle_self_ipc and gets through.
  send("self", 0, peer->pid);
  send("self allowed", 0, peer->pid, true);
  {
    // A packet for the store that lands on the installer's channel.
    IpcPacket p = IpcPacket::Make(kClientAppStore, kClientAppStore, kMsgAppState,
                                  Json{{"n", "other type"}}, false);
    // Written straight to the installer's channel instead of through Send, so that the packet's
    // target type disagrees with the channel it arrives on.
    auto raw = ipckit::Channel::Connect("Installer", ipckit::Mode::kSender, ipckit::Scope::kGlobal);
    ASSERT_TRUE(raw->Send(p.Serialize()));
  }
  send("end", 0);
  const std::set<std::string> expected = {"own pid", "any pid", "self allowed", "end"};
  ASSERT_TRUE(WaitForLines(peer->out, HasNames(expected)));
  // The peer filters in arrival order, so every dropped packet was decided before "end".
  EXPECT_EQ(Names(ReadLines(peer->out)), expected);
  // The set above would hide a packet handled twice; the line count does not.
  EXPECT_EQ(ReadLines(peer->out).size(), expected.size());
}

// Two records go to two peers, so the sender must count 2 x 2 = 4 sends, and the peers 2 receives
// each.
TEST_F(IpcProcessTest, ProgressReachesSdkPeersInBothNamespacesAndStatisticsAddUp) {
  auto global =
      testing::StartReceiver(dir(), {kClientPcplvSdk, "global", {kMsgInstallProgress}, ""});
  auto local = testing::StartReceiver(dir(), {kClientPcplvSdk, "local", {kMsgInstallProgress}, ""});
  ASSERT_TRUE(global && local);
  IpcContext installer;
  installer.InitWithNamespaceForTesting(kClientInstaller, true);
  InstallProgressRecord record;
  record.pkgname = "com.pcplvsdk.install.demo";
  record.status = "active";
  record.percent = "0.250000";
  ASSERT_TRUE(ForwardProgress(record, nullptr, installer));
  record.status = "end";
  ASSERT_TRUE(ForwardProgress(record, nullptr, installer));
  for (auto* peer : {global.get(), local.get()}) {
    // Each message is handled on its own thread, so "end" may be written before "active".
    ASSERT_TRUE(WaitForLines(peer->out, [](const std::vector<Json>& lines) {
      std::set<std::string> seen;
      for (const Json& l : lines)
        seen.insert(l.at("data").at("status").get<std::string>());
      return seen.count("active") && seen.count("end");
    }));
    std::vector<Json> lines = ReadLines(peer->out);
    ASSERT_EQ(lines.size(), 2u);  // one copy of each record, never the other namespace's
    const Json& first = lines[0].at("data").at("status") == "active" ? lines[0] : lines[1];
    EXPECT_EQ(first.at("from"), kClientInstaller);
    EXPECT_EQ(first.at("msg_id"), kMsgInstallProgress);
    EXPECT_EQ(first.at("data").at("pkgname"), "com.pcplvsdk.install.demo");
  }
  // Each peer merges its receive counts at stop; one after the other, they add up.
  ASSERT_EQ(global->process->Terminate(10s), 0);
  // Each merge reads the stored total, adds to it and writes it back. With the first peer gone
  // before this one stops, the second adds its 2 to a stored 2; overlapping merges could both
  // start from the same old value and lose one share.
  ASSERT_EQ(local->process->Terminate(10s), 0);
  // Has to come before the reads below, which expect the installer's own send counts to be stored.
  installer.Stop();
  // The default "[]" turns an absent value into an empty array, so a missing merge shows up as a
  // wrong size and not as a parse exception.
  auto read = [](const wchar_t* name) {
    return nlohmann::json::parse(platform::WideToUtf8(base::ReadRegText(
        platform::Hive::kCurrentUser, L"SOFTWARE\\Zedmont\\Nimbrel", name, L"[]")));
  };
  const nlohmann::json recv = read(L"ipc_recv_analysis");
  ASSERT_EQ(recv.size(), 1u);
  EXPECT_EQ(recv[0].at("from"), kClientInstaller);
  EXPECT_EQ(recv[0].at("to"), kClientPcplvSdk);
  EXPECT_EQ(recv[0].at("msg_id"), kMsgInstallProgress);
  // 2 from each peer, added up in one row because both have the same from, to and msg_id. The
  // average cost is left unchecked, as it depends on timing.
  EXPECT_EQ(recv[0].at("total"), 4);
  EXPECT_EQ(
      read(L"ipc_send_analysis"),
      nlohmann::json::parse(R"([{"from":10008,"to":20001,"msg_id":80001,"total":4,"success":4}])"));
}

TEST_F(IpcProcessTest, QueryGetsTheDownloadersReply) {
  // The last option is the peer's prepared answer: the query id, a colon and the JSON text to send
  // back.
  auto downloader = testing::StartReceiver(
      dir(), {kClientInstallerDownloader, "", {}, "50001:{\"stopping\":true}"});
  ASSERT_TRUE(downloader);
  IpcContext installer;
  installer.InitWithNamespaceForTesting(kClientInstaller, IsElevatedProcess());
  // The downloader was given no namespace, so the query goes to the one that fits this process's
  // elevation.
  const uint16_t flags = IsElevatedProcess() ? kSendGlobal : kSendLocal;
  auto reply = IpcQuerier::Query(kClientInstallerDownloader, kQueryStopDownload,
                                 QueryStopDownload{2001}, 5000, flags, installer);
  // Twice the query's own 5000 ms, so a query that never ends fails here instead of blocking in
  // get().
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reply.get(), Json({{"stopping", true}}));
  std::vector<Json> lines = ReadLines(downloader->out);
  ASSERT_EQ(lines.size(), 1u);
  // Compared as text, which also fixes the key order and shows that channel_id went through
  // to_json.
  EXPECT_EQ(lines[0].dump(), R"({"query":50001,"data":{"channel_id":2001}})");
}

TEST_F(IpcProcessTest, QueryToASilentDownloaderTimesOut) {
  auto downloader = testing::StartReceiver(dir(), {kClientInstallerDownloader, "", {}, ""});
  ASSERT_TRUE(downloader);
  IpcContext installer;
  const uint16_t flags = IsElevatedProcess() ? kSendGlobal : kSendLocal;
  // The peer listens but has no answer prepared, so the send succeeds and the 300 ms run out.
  // Query would give a bare nullopt here, the same as for a failed send; the outcome tells them
  // apart.
  QueryResult result = installer
                           .QueryWithOutcome(kClientInstallerDownloader, kQueryStopDownload,
                                             Json::object(), 300ms, flags)
                           .get();
  EXPECT_EQ(result.outcome, QueryOutcome::kTimedOut);
  EXPECT_FALSE(result.reply);
}

TEST_F(IpcProcessTest, StoreIsReachableExactlyWhileItHoldsItsReadinessMutex) {
  // One context serves all three phases, so a readiness remembered from an earlier send would make
  // a later expectation fail.
  IpcContext installer;
  auto url = [] {
    return IpcPacket::Make(kClientInstaller, kClientAppStore, kMsgStoreUrl,
                           Json{{"n", "url"}, {"content", "nimbrel://windowActive"}}, true);
  };
  EXPECT_FALSE(installer.Send(url(), kSendGlobal));
  auto store = testing::StartReceiver(dir(), {kClientAppStore, "global", {kMsgStoreUrl}, ""});
  ASSERT_TRUE(store);
  ASSERT_TRUE(installer.Send(url(), kSendGlobal));
  ASSERT_TRUE(WaitForLines(store->out, HasNames({"url"})));
  EXPECT_EQ(ReadLines(store->out)[0].at("data").at("content"), "nimbrel://windowActive");
  ASSERT_EQ(store->process->Terminate(10s), 0);
  EXPECT_FALSE(installer.Send(url(), kSendGlobal));
}

}  // namespace
}  // namespace ipc
