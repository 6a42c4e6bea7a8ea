/*
 * Counts sends and receives per sender, target and message id in memory, and folds the counts into
 * JSON arrays kept in the registry. Counting and copying take the mutex, while merging works on
 * copies, so no lock is held during registry access. A merge does not reset the counters, so
 * merging the same monitor twice adds its counts twice.
 */
#include "src/common/ipc/quality_monitor.h"

#include <nlohmann/json.hpp>

#include "src/common/base/json_reader.h"
#include "src/common/base/registry_values.h"
#include "src/platform/text.h"

namespace ipc {

namespace {

using Json = nlohmann::ordered_json;

constexpr wchar_t kSendValue[] = L"ipc_send_analysis";
constexpr wchar_t kRecvValue[] = L"ipc_recv_analysis";

// The stored array as (key -> object); anything unreadable counts as empty. An absent value
// reads as "", so this runs on every first start and must not throw.
std::map<StatKey, Json> ReadStored(std::string_view stored) {
  std::map<StatKey, Json> rows;
  std::optional<Json> array = base::ParseOrderedJson(stored);
  if (!array || !array->is_array())
    return rows;
  // If two stored rows have the same key, the later one replaces the earlier; their totals are not
  // added.
  for (Json& row : *array) {
    auto from = base::JsonMember<int>(row, "from");
    auto to = base::JsonMember<int>(row, "to");
    auto msg_id = base::JsonMember<int>(row, "msg_id");
    // A broken row is dropped; the rest survive.
    if (from && to && msg_id)
      rows[StatKey{*from, *to, *msg_id}] = std::move(row);
  }
  return rows;
}

// A missing or unusable number counts as 0, so a damaged field starts again without costing the
// whole row.
int64_t Field(const Json& row, const char* name) {
  return base::JsonMember<int64_t>(row, name).value_or(0);
}

Json Row(const StatKey& key) {
  Json row = Json::object();
  row["from"] = key.from;
  row["to"] = key.to;
  row["msg_id"] = key.msg_id;
  return row;
}

// The map puts the rows in key order, so the same counts give the same text whatever order they
// came in.
std::string ToText(const std::map<StatKey, Json>& rows) {
  Json array = Json::array();
  for (const auto& [key, row] : rows)
    array.push_back(row);
  return array.dump();
}

}  // namespace

void IpcQualityMonitor::CountSend(const StatKey& key, bool success) {
  std::lock_guard<std::mutex> lock(mutex_);
  SendStat& s = sends_[key];
  // Failed sends count here too, so total minus success is the number of failures.
  ++s.total;
  if (success)
    ++s.success;
}

void IpcQualityMonitor::CountReceive(const StatKey& key, int64_t cost_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecvStat& r = receives_[key];
  // Running mean, which needs the total from before this receive: an average of 10 over 2 receives
  // and a new cost of 40 give (40 + 2 * 10) / 3 = 20. Raising the total first would weight the old
  // average too heavily.
  r.avg_cost = (cost_us + r.total * r.avg_cost) / (r.total + 1);
  ++r.total;
}

SendStats IpcQualityMonitor::sends() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sends_;
}

RecvStats IpcQualityMonitor::receives() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receives_;
}

// Stored rows without a new counter stay as they are. For the others the sums are added: a stored
// 10 with 9 successes and a new 4 with 4 become 14 and 13.
std::string IpcQualityMonitor::MergeSendJson(std::string_view stored, const SendStats& counters) {
  std::map<StatKey, Json> rows = ReadStored(stored);
  for (const auto& [key, stat] : counters) {
    auto it = rows.find(key);
    const int64_t total = stat.total + (it == rows.end() ? 0 : Field(it->second, "total"));
    const int64_t success = stat.success + (it == rows.end() ? 0 : Field(it->second, "success"));
    Json row = Row(key);
    row["total"] = total;
    row["success"] = success;
    rows[key] = std::move(row);
  }
  return ToText(rows);
}

std::string IpcQualityMonitor::MergeRecvJson(std::string_view stored, const RecvStats& counters) {
  std::map<StatKey, Json> rows = ReadStored(stored);
  for (const auto& [key, stat] : counters) {
    auto it = rows.find(key);
    const int64_t old_total = it == rows.end() ? 0 : Field(it->second, "total");
    const int64_t old_avg = it == rows.end() ? 0 : Field(it->second, "avg_cost");
    const int64_t total = old_total + stat.total;
    // Weighted in 128 bits: long runs times large costs must not wrap.
    const __int128 weighted = static_cast<__int128>(old_avg) * old_total +
                              static_cast<__int128>(stat.avg_cost) * stat.total;
    Json row = Row(key);
    row["total"] = total;
    // Each average weighs as much as the receives behind it: 100 over 3 and 200 over 1 give 500 /
    // 4 = 125, not 150. Without any receives the average is 0, which also avoids a division by
    // zero.
    row["avg_cost"] = total > 0 ? static_cast<int64_t>(weighted / total) : 0;
    rows[key] = std::move(row);
  }
  return ToText(rows);
}

// A side without counts is skipped, so a process that only sends leaves the stored receive value
// untouched.
void IpcQualityMonitor::MergeIntoRegistry(std::wstring_view root_key) const {
  const SendStats sends = this->sends();
  const RecvStats receives = this->receives();
  using platform::Hive;
  if (!sends.empty()) {
    std::string stored =
        platform::WideToUtf8(base::ReadRegText(Hive::kCurrentUser, root_key, kSendValue, L""));
    base::WriteRegText(Hive::kCurrentUser, root_key, kSendValue,
                       platform::Utf8ToWide(MergeSendJson(stored, sends)));
  }
  if (!receives.empty()) {
    std::string stored =
        platform::WideToUtf8(base::ReadRegText(Hive::kCurrentUser, root_key, kRecvValue, L""));
    base::WriteRegText(Hive::kCurrentUser, root_key, kRecvValue,
                       platform::Utf8ToWide(MergeRecvJson(stored, receives)));
  }
}

}  // namespace ipc
