/*
 * Checks how IpcQualityMonitor counts in memory and how it merges the counters into stored JSON.
 * Most merge cases call the static functions on plain texts and compare whole strings, so row
 * order, field order and compact form all count. The last two cases go through MergeIntoRegistry
 * under a ScopedPrefixForTesting.
 */
#include "src/common/ipc/quality_monitor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/common/base/registry_values.h"
#include "src/common/base/testing/throw_counter.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace ipc {
namespace {

using base::testing::ScopedThrowCounter;
using nlohmann::json;

// The first key gets one success and one failure, hence total 2 and success 1. The other key
// shares only its from value and keeps its own row.
TEST(IpcQualityMonitorTest, CountsSendsAndAveragesReceiveCosts) {
  IpcQualityMonitor m;
  const StatKey key{10008, 20001, 80001};
  m.CountSend(key, true);
  m.CountSend(key, false);
  m.CountSend({10008, 10001, 10003}, true);
  for (int64_t cost : {10, 20, 40})
    m.CountReceive(key, cost);
  EXPECT_EQ(m.sends().at(key), (SendStat{2, 1}));
  EXPECT_EQ(m.sends().at(StatKey{10008, 10001, 10003}), (SendStat{1, 1}));
  // 10, (20 + 10) / 2 = 15, (40 + 2 * 15) / 3 = 23 in integers
  EXPECT_EQ(m.receives().at(key), (RecvStat{3, 23}));
}

// Rows come out in StatKey order (from, then to, then msg_id), so the new row 4,5,6 lands between
// the two stored ones. Only 1,2,3 is in both inputs: 5 + 2 = 7 and 4 + 1 = 5.
TEST(IpcQualityMonitorTest, MergeAddsToStoredRowsAndKeepsOthers) {
  const std::string stored =
      R"([{"from":1,"to":2,"msg_id":3,"total":5,"success":4},{"from":7,"to":8,"msg_id":9,"total":1,"success":0}])";
  std::string merged = IpcQualityMonitor::MergeSendJson(
      stored, {{StatKey{1, 2, 3}, SendStat{2, 1}}, {StatKey{4, 5, 6}, SendStat{1, 1}}});
  EXPECT_EQ(merged, R"([{"from":1,"to":2,"msg_id":3,"total":7,"success":5},)"
                    R"({"from":4,"to":5,"msg_id":6,"total":1,"success":1},)"
                    R"({"from":7,"to":8,"msg_id":9,"total":1,"success":0}])");
}

// (3 * 100 + 1 * 200) / 4 = 125, where a plain mean would give 150. In the big case 4e12 * 4e9 =
// 1.6e22 is beyond the int64 limit of about 9.2e18, so the weighted sum does not fit in 64 bits.
TEST(IpcQualityMonitorTest, MergeAveragesByWeight) {
  const std::string stored = R"([{"from":1,"to":2,"msg_id":3,"total":3,"avg_cost":100}])";
  EXPECT_EQ(IpcQualityMonitor::MergeRecvJson(stored, {{StatKey{1, 2, 3}, RecvStat{1, 200}}}),
            R"([{"from":1,"to":2,"msg_id":3,"total":4,"avg_cost":125}])");
  // Large totals and costs do not wrap.
  const std::string big =
      R"([{"from":1,"to":2,"msg_id":3,"total":4000000000000,"avg_cost":4000000000}])";
  EXPECT_EQ(IpcQualityMonitor::MergeRecvJson(
                big, {{StatKey{1, 2, 3}, RecvStat{4000000000000, 2000000000}}}),
            R"([{"from":1,"to":2,"msg_id":3,"total":8000000000000,"avg_cost":3000000000}])");
}

// A row without to and msg_id is dropped, not read as key 1,0,0, which would add a second row to
// the result.
TEST(IpcQualityMonitorTest, UnreadableStoredValueCountsAsEmpty) {
  for (const char* stored : {"", "garbage", "{}", R"([{"from":1}])"}) {
    EXPECT_EQ(IpcQualityMonitor::MergeSendJson(stored, {{StatKey{1, 2, 3}, SendStat{1, 1}}}),
              R"([{"from":1,"to":2,"msg_id":3,"total":1,"success":1}])")
        << stored;
  }
}

// A first start finds no stored value (read as ""); that and broken values are ordinary and
// must not throw, since every throw reaches the crash logger.
TEST(IpcQualityMonitorTest, UnreadableStoredValuesMergeWithoutAThrow) {
  for (const char* stored : {"", "garbage", "{}", "[1, null]", R"([{"from":"1","to":2}])"}) {
    ScopedThrowCounter throws;
    EXPECT_EQ(IpcQualityMonitor::MergeSendJson(stored, {{StatKey{1, 2, 3}, SendStat{1, 1}}}),
              R"([{"from":1,"to":2,"msg_id":3,"total":1,"success":1}])")
        << stored;
    EXPECT_EQ(IpcQualityMonitor::MergeRecvJson(stored, {{StatKey{1, 2, 3}, RecvStat{1, 7}}}),
              R"([{"from":1,"to":2,"msg_id":3,"total":1,"avg_cost":7}])")
        << stored;
    EXPECT_EQ(throws.count(), 0) << stored;
  }
  // Mistyped counters of a readable row count as 0.
  ScopedThrowCounter throws;
  // The text "5" is not converted to a number: 0 + 1 = 1, not 6.
  EXPECT_EQ(IpcQualityMonitor::MergeSendJson(
                R"([{"from":1,"to":2,"msg_id":3,"total":"5","success":null}])",
                {{StatKey{1, 2, 3}, SendStat{1, 1}}}),
            R"([{"from":1,"to":2,"msg_id":3,"total":1,"success":1}])");
  EXPECT_EQ(throws.count(), 0);
}

TEST(IpcQualityMonitorTest, FirstMergeIntoAnEmptyRegistryDoesNotThrow) {
  platform::ScopedPrefixForTesting prefix;
  IpcQualityMonitor m;
  m.CountSend({10008, 20001, 80001}, true);
  m.CountReceive({10001, 10008, 50001}, 50);
  // Starts after the counting calls, so that only the merge is measured.
  ScopedThrowCounter throws;
  m.MergeIntoRegistry(L"SOFTWARE\\Zedmont\\Nimbrel");
  EXPECT_EQ(throws.count(), 0);
}

// A merge leaves the counters as they are, so the second call adds them again: total 1 + 1 = 2,
// average (50 + 50) / 2 = 50.
TEST(IpcQualityMonitorTest, MergesIntoTheUserRegistry) {
  platform::ScopedPrefixForTesting prefix;
  const std::wstring root = L"SOFTWARE\\Zedmont\\Nimbrel";
  IpcQualityMonitor m;
  m.CountSend({10008, 20001, 80001}, true);
  m.CountReceive({10001, 10008, 50001}, 50);
  m.MergeIntoRegistry(root);
  m.MergeIntoRegistry(root);
  // Compares parsed values, so field order does not matter here. A missing value reads as an empty
  // array and fails the comparison, not the parse.
  auto read = [&](const wchar_t* name) {
    return json::parse(
        platform::WideToUtf8(base::ReadRegText(platform::Hive::kCurrentUser, root, name, L"[]")));
  };
  EXPECT_EQ(read(L"ipc_send_analysis"),
            json::parse(R"([{"from":10008,"to":20001,"msg_id":80001,"total":2,"success":2}])"));
  EXPECT_EQ(read(L"ipc_recv_analysis"),
            json::parse(R"([{"from":10001,"to":10008,"msg_id":50001,"total":2,"avg_cost":50}])"));
}

}  // namespace
}  // namespace ipc
