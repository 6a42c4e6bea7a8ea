/*
 * Creates packets, writes them as JSON and reads them back. Make fills in the sender's details,
 * Serialize leaves out optional fields that are not set, and Parse accepts such gaps but refuses a
 * present field of the wrong type. The helpers for time, GUID, elevation and pid supply the values
 * Make stamps and are used by other IPC code too.
 */
#include "src/common/ipc/ipc_packet.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <random>

#include "src/common/base/json_reader.h"
#include "src/platform/named_mutex.h"
#include "src/platform/process.h"

namespace ipc {

namespace {

// An absent key stays absent; a present one must have its type.
template <typename T>
bool ReadOptional(const Json& j, const char* key, std::optional<T>* out, std::string* error) {
  if (!j.contains(key))
    return true;
  *out = base::JsonMember<T>(j, key, error);
  // No value at this point means the key was there but unreadable, which fails the packet and not
  // just the field.
  return out->has_value();
}

bool ReadPacket(const Json& j, IpcPacket* p, std::string* error) {
  std::optional<int> from = base::JsonMember<int>(j, "from", error);
  if (!from)
    return false;
  std::optional<int> to = base::JsonMember<int>(j, "to", error);
  if (!to)
    return false;
  std::optional<int> msg_id = base::JsonMember<int>(j, "msg_id", error);
  if (!msg_id)
    return false;
  const Json* data = base::FindJsonMember(j, "data", error);
  if (!data)
    return false;
  p->from = *from;
  p->to = *to;
  p->msg_id = *msg_id;
  p->data = *data;
  // Reading stops at the first bad field, so the error describes that one. The packet may then be
  // half filled, and Parse discards it.
  return ReadOptional(j, "uac", &p->uac, error) &&
         ReadOptional(j, "handle_self_ipc", &p->handle_self_ipc, error) &&
         ReadOptional(j, "send_time_us", &p->send_time_us, error) &&
         ReadOptional(j, "unique_id", &p->unique_id, error) &&
         ReadOptional(j, "from_process_id", &p->from_process_id, error) &&
         ReadOptional(j, "to_process_id", &p->to_process_id, error) &&
         ReadOptional(j, "response_channel", &p->response_channel, error);
}

}  // namespace

// Wall-clock time, because the receiver in another process subtracts it from its own reading. A
// clock change between sending and receiving therefore shifts the measured cost.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// If the random source throws, the result is the all-zero GUID, which is valid in form but not
// unique.
std::string NewGuidText() {
  std::array<uint8_t, 16> b{};
  try {
    std::random_device random;
    for (size_t i = 0; i < b.size(); i += 4) {
      uint32_t v = random();
      // The low byte goes first: 0x11223344 is stored as 44, 33, 22, 11.
      for (size_t k = 0; k < 4; ++k)
        b[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    // Sets the top two bits to binary 10, the standard GUID variant: 0xFF becomes 0xBF.
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  } catch (const std::exception&) {
    b.fill(0);
  }
  // Bytes are joined high first, so the text shows b[0] to b[15] in order and the version digit
  // leads the third group.
  const uint32_t data1 =
      (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  const uint16_t data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  const uint16_t data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     data1, data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Asked once and cached, as the namespace choice relies on the answer staying the same for the
// life of the process.
bool IsElevatedProcess() {
  static const bool elevated = platform::IsProcessElevated();
  return elevated;
}

int64_t OwnProcessId() {
  return static_cast<int64_t>(platform::GetCurrentProcessId());
}

IpcPacket IpcPacket::Make(int from, int to, int msg_id, Json data, bool handle_self_ipc) {
  IpcPacket p;
  p.from = from;
  p.to = to;
  p.msg_id = msg_id;
  p.data = std::move(data);
  p.uac = IsElevatedProcess();
  p.handle_self_ipc = handle_self_ipc;
  p.send_time_us = NowMicros();
  p.unique_id = NewGuidText();
  p.from_process_id = OwnProcessId();
  // Zero addresses every process of the target type. The response channel stays unset, which makes
  // this a plain message and not a query.
  p.to_process_id = 0;
  return p;
}

std::string IpcPacket::Serialize() const {
  Json j = Json::object();
  j["from"] = from;
  j["to"] = to;
  j["msg_id"] = msg_id;
  j["data"] = data;
  // Unset fields are omitted and not written as null, because Parse would reject a present key
  // without a proper value.
  if (uac)
    j["uac"] = *uac;
  if (handle_self_ipc)
    j["handle_self_ipc"] = *handle_self_ipc;
  if (send_time_us)
    j["send_time_us"] = *send_time_us;
  if (unique_id)
    j["unique_id"] = *unique_id;
  if (from_process_id)
    j["from_process_id"] = *from_process_id;
  if (to_process_id)
    j["to_process_id"] = *to_process_id;
  if (response_channel)
    j["response_channel"] = *response_channel;
  // Texts from peers may carry invalid UTF-8; replace rather than throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<IpcPacket> IpcPacket::Parse(std::string_view text, std::string* error) {
  // Peers are outside input: a broken text is dropped with the reason, never thrown.
  std::string reason;
  std::optional<Json> j = base::ParseOrderedJson(text, &reason);
  IpcPacket p;
  if (!j || !ReadPacket(*j, &p, &reason)) {
    // The caller may pass null when it does not need the reason.
    if (error)
      *error = std::move(reason);
    return std::nullopt;
  }
  return p;
}

}  // namespace ipc
