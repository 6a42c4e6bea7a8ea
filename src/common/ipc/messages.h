#pragma once
// Message and query ids, send flags and the small request types the installer uses.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "src/common/base/json_reader.h"

namespace ipc {

using Json = nlohmann::ordered_json;

// Send flags: low byte is the namespace (1 global, 0 local); high byte 1 when the caller fixed it,
// 0 when the namespace is to be found out from the target's readiness.
inline constexpr uint16_t kSendGlobal = 0x0101;
inline constexpr uint16_t kSendLocal = 0x0100;
inline constexpr uint16_t kSendAutoNamespace = 0x0000;

// Messages.
inline constexpr int kMsgStoreUrl = 10003;         // installer -> store: {"content": URL}
inline constexpr int kMsgAppState = 50001;         // store -> installer: app state
inline constexpr int kMsgInstallCtrl = 50002;      // store -> installer: 0 resume, 1 pause, 2 stop
inline constexpr int kMsgInstallProgress = 80001;  // installer -> store SDK: progress record
inline constexpr int kMsgQuery = 9999;             // query envelope

// Queries.
inline constexpr int kQueryStopDownload = 50001;
inline constexpr int kStopDownloadTimeoutMs = 5000;

// Asks a download-only installer of the same channel to stop.
struct QueryStopDownload {
  std::optional<uint64_t> channel_id;
};

inline void to_json(Json& j, const QueryStopDownload& q) {
  j = Json::object();
  if (q.channel_id)
    j["channel_id"] = *q.channel_id;
}

// Throws nlohmann::json::exception on a "channel_id" that is not a number of 64-bit range.
inline void from_json(const Json& j, QueryStopDownload& q) {
  q.channel_id.reset();
  if (j.is_object() && j.contains("channel_id") && !j.at("channel_id").is_null()) {
    q.channel_id = base::JsonGet<uint64_t>(j.at("channel_id"));
  }
}

}  // namespace ipc
