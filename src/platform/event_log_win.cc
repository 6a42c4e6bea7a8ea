// EvtExportLog of the Event Log API: the channel's events of the last max_age into an .evtx file.
// wevtapi.dll is looked up at run time, so a system without it answers with an error code
// instead of failing to start.
#include <windows.h>
#include <winevt.h>

#include <string>

#include "src/platform/event_log.h"
#include "src/platform/text.h"

namespace platform {

uint32_t ExportEventLog(std::wstring_view channel,
                        std::chrono::milliseconds max_age,
                        std::wstring_view target_path,
                        uint64_t /*max_bytes: an .evtx file is exported whole*/) {
  if (!EqualsIgnoreCase(channel, L"Application") && !EqualsIgnoreCase(channel, L"System"))
    return kErrorEvtChannelNotFound;
  HMODULE wevtapi = LoadLibraryExW(L"wevtapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!wevtapi)
    return GetLastError();
  using ExportFn = BOOL(WINAPI*)(EVT_HANDLE, LPCWSTR, LPCWSTR, LPCWSTR, DWORD);
  auto export_log =
      reinterpret_cast<ExportFn>(reinterpret_cast<void*>(GetProcAddress(wevtapi, "EvtExportLog")));
  if (!export_log) {
    FreeLibrary(wevtapi);
    return ERROR_PROC_NOT_FOUND;
  }
  const std::wstring target(target_path);
  // EvtExportLog refuses an existing file; the export replaces it.
  if (!DeleteFileW(target.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    FreeLibrary(wevtapi);
    return kErrorAccessDenied;
  }
  const std::wstring query = L"Event[System[TimeCreated[timediff(@SystemTime) <= " +
                             std::to_wstring(max_age.count()) + L"]]]";
  uint32_t rc = 0;
  if (!export_log(nullptr, std::wstring(channel).c_str(), query.c_str(), target.c_str(),
                  EvtExportLogChannelPath)) {
    rc = GetLastError();
    if (rc == 0)
      rc = ERROR_GEN_FAILURE;
  }
  FreeLibrary(wevtapi);
  return rc;
}

}  // namespace platform
