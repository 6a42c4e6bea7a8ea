/*
 * Builds the names under which processes find each other from the client type's name, and tests
 * whether a peer has published its readiness mutex. Both sides must derive identical names, so a
 * change here has to reach every process that takes part.
 */
#include "src/common/ipc/ipc_names.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_packet.h"
#include "src/platform/named_mutex.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace ipc {

std::wstring ReadinessName(int type, bool global) {
  return fmt::format(L"{}nimbrel_ipc_inited_{}", global ? L"Global\\" : L"",
                     platform::Utf8ToWide(ClientTypeName(type)));
}

std::string ChannelName(int type) {
  return std::string(ClientTypeName(type));
}

// The GUID keeps the channels of several queries from one program apart; the path alone would be
// the same for all of them.
std::string NewResponseChannelName() {
  return fmt::format("{}-{}", platform::WideToUtf8(platform::GetModuleFileNameW()), NewGuidText());
}

bool IsTargetReady(int type, bool global) {
  switch (type) {
    case 10001:
    case 10002:
    case 10003:
    case 10006:
    case 10015: {
      uint32_t error = 0;
      // Any failure to open the mutex counts as not ready, and the error code is dropped.
      return platform::NamedMutex::OpenExisting(ReadinessName(type, global), &error) != nullptr;
    }
    default:
      return true;
  }
}

}  // namespace ipc
