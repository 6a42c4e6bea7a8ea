#include "pharox_sdk/src/report/device_id_internal.h"

namespace pharox {

// Linux keeps no network class key: the interface type and the sysfs device facts rank adapters.
std::optional<uint32_t> AdapterMediaSubType(const std::string&) {
  return std::nullopt;
}

}  // namespace pharox
