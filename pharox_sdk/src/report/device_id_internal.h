#pragma once
// The device identity's one system-specific fact, chosen in CMake (device_id_posix.cc,
// device_id_win.cc).
#include <cstdint>
#include <optional>
#include <string>

namespace pharox {

// "MediaSubType" of the adapter's "Connection" entry under the network class key of
// HKEY_LOCAL_MACHINE (Control\Network\{4D36E972-E325-11CE-BFC1-08002BE10318}\<name>): 0 when
// Windows has no readable value; nullopt on a system without that key.
std::optional<uint32_t> AdapterMediaSubType(const std::string& adapter_name);

}  // namespace pharox
