#pragma once
// Send and receive statistics per (from, to, msg_id), kept in memory and merged into the
// registry values "ipc_send_analysis" and "ipc_recv_analysis" (HKCU, product root key) at stop.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace ipc {

struct StatKey {
  int from = 0;
  int to = 0;
  int msg_id = 0;
  auto operator<=>(const StatKey&) const = default;
};

struct SendStat {
  int64_t total = 0;
  int64_t success = 0;
  bool operator==(const SendStat&) const = default;
};

struct RecvStat {
  int64_t total = 0;
  int64_t avg_cost = 0;  // microseconds
  bool operator==(const RecvStat&) const = default;
};

using SendStats = std::map<StatKey, SendStat>;
using RecvStats = std::map<StatKey, RecvStat>;

class IpcQualityMonitor {
 public:
  void CountSend(const StatKey& key, bool success);
  void CountReceive(const StatKey& key, int64_t cost_us);
  SendStats sends() const;
  RecvStats receives() const;

  // Reads the stored arrays (absent or unreadable counts as empty), adds the counters and writes
  // the result back; registry failures are ignored.
  void MergeIntoRegistry(std::wstring_view root_key) const;

  // The merges on the stored JSON texts; the results are compact JSON arrays.
  static std::string MergeSendJson(std::string_view stored, const SendStats& counters);
  static std::string MergeRecvJson(std::string_view stored, const RecvStats& counters);

 private:
  mutable std::mutex mutex_;
  SendStats sends_;
  RecvStats receives_;
};

}  // namespace ipc
