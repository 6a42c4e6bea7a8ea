// ShellExecuteExW with the verb "open" on the real Win32 API: programs start, documents and
// http(s) URLs go to their registered handler. Other schemes are refused as in the Linux build:
// a target from outside input must not start whatever a protocol handler runs.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "src/platform/shell.h"
#include "src/platform/shell_internal.h"

namespace platform {

namespace {

ShellOpenResult Refused(uint32_t error) {
  return ShellOpenResult{false, error, std::nullopt};
}

bool IsAbsoluteDrivePath(std::wstring_view p) {
  return p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/') &&
         ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
}

}  // namespace

ShellOpenResult ShellOpen(std::wstring_view target, std::wstring_view parameters, bool wait) {
  if (target.empty())
    return Refused(ERROR_INVALID_PARAMETER);
  const bool web = internal::IsWebUrl(target);
  if (!web && internal::HasUrlScheme(target))
    return Refused(ERROR_ACCESS_DENIED);
  const std::wstring file(target);
  // A file must be named by its full path (no search along PATH or the working folder) and exist.
  if (!web &&
      (!IsAbsoluteDrivePath(file) || GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)) {
    return Refused(ERROR_FILE_NOT_FOUND);
  }
  const std::wstring params(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOASYNC: the call is done when it returns; FLAG_NO_UI: failures are results, not dialogs.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  // As in the Linux build, a URL gets no parameters.
  info.lpParameters = web || params.empty() ? nullptr : params.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    const DWORD last = GetLastError();
    return Refused(last ? last : ERROR_NO_ASSOCIATION);
  }
  ShellOpenResult result;
  result.ok = true;
  if (info.hProcess) {
    if (wait && WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (GetExitCodeProcess(info.hProcess, &code))
        result.exit_code = code;
    }
    CloseHandle(info.hProcess);
  }
  return result;
}

}  // namespace platform
