/*
 * Checks a received packet against this process's type and pid and returns the reason of the first
 * filter that fails.
 */
#include "src/common/ipc/filter.h"

namespace ipc {

std::optional<std::string_view> Filtered(const IpcPacket& p, int own_type, int64_t own_pid) {
  if (p.to != own_type)
    return kFilterClient;
  // An absent target pid is rejected; only an explicit 0 addresses every process of the type.
  if (!p.to_process_id || (*p.to_process_id != 0 && *p.to_process_id != own_pid)) {
    return kFilterPid;
  }
  if (!p.handle_self_ipc.value_or(false) && p.from_process_id == own_pid)
    return kFilterSelf;
  return std::nullopt;
}

}  // namespace ipc
