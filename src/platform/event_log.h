#pragma once
// EvtExportLog for the channels "Application" and "System", read from the systemd journal.
//
// "Application" holds user and service messages; "System" holds the kernel's (kernel, audit and
// driver transports) and the service manager's own (PID 1). The journal is the machine's (local
// files, as far as this user may read them), or the directory named by "journal_directory" in
// <prefix>/system.json, which tests use.
//
// The exported file is JSON lines, one object per entry, oldest first:
//   {"time":"2026-12-14T04:09:00.123456Z","priority":6,"source":"sshd","pid":42,
//    "unit":"ssh.service","message":"..."}
// "priority", "source", "pid" and "unit" are left out when the entry has none.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorEvtChannelNotFound = 15007;

// Entries of the channel from the last max_age into target_path (replaced). 0 on success, else a
// Win32 error code: 15007 for another channel, 2 when there is no journal to read, 5 when the
// target cannot be written.
uint32_t ExportEventLog(std::wstring_view channel,
                        std::chrono::milliseconds max_age,
                        std::wstring_view target_path);

}  // namespace platform
