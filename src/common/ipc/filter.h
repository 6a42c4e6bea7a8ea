#pragma once
// The three receive filters, in order: target type, target process, self.
#include <cstdint>
#include <optional>
#include <string_view>

#include "src/common/ipc/ipc_packet.h"

namespace ipc {

inline constexpr std::string_view kFilterClient = "Target client not matched.";
inline constexpr std::string_view kFilterPid = "Target pid not matched.";
inline constexpr std::string_view kFilterSelf = "Skip self ipc message.";

// The reason when the packet is to be dropped, nothing when it passes.
std::optional<std::string_view> Filtered(const IpcPacket& packet, int own_type, int64_t own_pid);

}  // namespace ipc
