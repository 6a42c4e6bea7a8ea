#pragma once
// The message envelope and its wire form: a compact JSON object with the keys in field order
// (optional keys only when present), followed by one NUL that the channel adds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/common/ipc/messages.h"

namespace ipc {

struct IpcPacket {
  int from = 0;
  int to = 0;
  int msg_id = 0;
  Json data;
  std::optional<bool> uac;
  std::optional<bool> handle_self_ipc;
  std::optional<int64_t> send_time_us;
  std::optional<std::string> unique_id;
  std::optional<int64_t> from_process_id;
  std::optional<int64_t> to_process_id;
  std::optional<std::string> response_channel;

  // A fresh packet: uac = elevated, send time now, a new unique id, own process id, to any
  // process of the target type, no response channel.
  static IpcPacket Make(int from, int to, int msg_id, Json data, bool handle_self_ipc);

  std::string Serialize() const;
  // "from", "to", "msg_id" and "data" are required; *error gets the reason of a failure.
  static std::optional<IpcPacket> Parse(std::string_view text, std::string* error = nullptr);

  bool operator==(const IpcPacket&) const = default;
};

// Microseconds since 1970-01-01 UTC.
int64_t NowMicros();
// Upper-case GUID without braces; all zeros when no random source is there.
std::string NewGuidText();
// Whether this process runs elevated; asked once per process.
bool IsElevatedProcess();
int64_t OwnProcessId();

}  // namespace ipc
