#pragma once
// The SMBIOS table as GetSystemFirmwareTable('RSMB') hands it out (RawSMBIOSData: version bytes,
// a 32-bit length, then the structures), read for the system (type 1) and board (type 2) names.
#include <cstddef>
#include <cstdint>

#include "src/platform/system_info.h"

namespace platform {

// Texts are trimmed; a name the table does not carry stays empty, and so does everything when
// the table is cut short or malformed.
DmiInfo ParseRawSmbios(const uint8_t* data, size_t size);

}  // namespace platform
