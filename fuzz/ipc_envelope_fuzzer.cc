// The IPC envelope a peer sends; a parsed envelope serialises and parses again.
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "src/common/ipc/ipc_packet.h"
#include "src/common/ipc/messages.h"

FUZZ_TARGET(ipc_envelope) {
  std::optional<ipc::IpcPacket> packet = ipc::IpcPacket::Parse(fuzz::AsText(data, size));
  if (!packet)
    return 0;
  if (!ipc::IpcPacket::Parse(packet->Serialize()))
    std::abort();
  try {
    (void)packet->data.get<ipc::QueryStopDownload>();
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
