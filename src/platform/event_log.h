#pragma once
// EvtExportLog for the channels "Application" and "System", read from the systemd journal. The
// Windows build calls EvtExportLog itself (an .evtx file, exported whole: max_bytes is not used)
// and returns its Win32 error.
//
// "Application" holds the current user's own entries (the user's journal files, entries whose
// _UID is this user's); "System" holds the kernel's (_TRANSPORT=kernel of the system journal).
// Nothing of other users or of system services reaches either, also for members of "adm" or
// "systemd-journal". The journal is the machine's (local files), or the directory named by
// "journal_directory" in <prefix>/system.json, which tests use.
//
// The exported file is what `journalctl -o json` writes: one JSON object per entry, oldest
// first, every field as a string ("__CURSOR", "__REALTIME_TIMESTAMP", ..., "MESSAGE"), a field
// that is not printable UTF-8 as an array of bytes, a field of 4096 bytes or more as null, a
// repeated field as an array.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/platform/win_error.h"

namespace platform {

inline constexpr uint32_t kErrorEvtChannelNotFound = 15007;

// Entries of the channel from the last max_age into target_path (replaced), at most max_bytes of
// them: when more are there, the newest that fit. 0 on success, else a Win32 error code: 15007
// for another channel, 2 when there is no journal to read, 5 when the target cannot be written.
uint32_t ExportEventLog(std::wstring_view channel,
                        std::chrono::milliseconds max_age,
                        std::wstring_view target_path,
                        uint64_t max_bytes = UINT64_MAX);

}  // namespace platform
