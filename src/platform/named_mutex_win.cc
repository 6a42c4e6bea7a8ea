// Named mutexes on the real Win32 API. Windows' own namespaces: "Global\" names are one object
// for every session, other names live in the caller's session.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <mutex>

#include "src/platform/named_mutex.h"
#include "src/platform/text.h"

namespace platform {

namespace {

// Global objects are opened by other users and by lower integrity levels (the store, the SDK
// inside other programs), so they get a DACL that lets everyone open, wait and release, and a low
// mandatory label. Rights to change the DACL or the owner stay with the creator, SYSTEM and
// administrators: unlike a NULL DACL, nobody else can lock the others out.
constexpr wchar_t kGlobalSddl[] =
    L"D:(A;;0x00100001;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)S:(ML;;NW;;;LW)";

SECURITY_ATTRIBUTES* GlobalAttributes() {
  static SECURITY_ATTRIBUTES* attributes = [] {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kGlobalSddl, SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      return static_cast<SECURITY_ATTRIBUTES*>(nullptr);  // the default descriptor then
    }
    // Kept for the life of the process, built once.
    return new SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  }();
  return attributes;
}

bool IsGlobalName(std::wstring_view name) {
  return StartsWithIgnoreCase(name, L"Global\\");
}

}  // namespace

NamedMutex::~NamedMutex() {
  if (leaked_.load())
    return;
  // Windows ties ownership to the thread, not the handle: release what this handle took, so
  // closing it frees the mutex as the Linux build does (succeeds on the owning thread only).
  if (owned_.exchange(false))
    ReleaseMutex(handle_);
  CloseHandle(handle_);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::wstring_view name,
                                               bool initially_owned,
                                               uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  const std::wstring n(name);
  SECURITY_ATTRIBUTES* sa = IsGlobalName(name) ? GlobalAttributes() : nullptr;
  SetLastError(ERROR_SUCCESS);
  HANDLE h = CreateMutexW(sa, initially_owned ? TRUE : FALSE, n.empty() ? nullptr : n.c_str());
  const DWORD last = GetLastError();
  if (!h) {
    *error = last ? last : ERROR_GEN_FAILURE;
    return nullptr;
  }
  if (last == ERROR_ALREADY_EXISTS) {
    *error = kErrorAlreadyExists;  // the initial owner request is ignored
    return std::unique_ptr<NamedMutex>(new NamedMutex(h, false));
  }
  *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(h, initially_owned));
}

std::unique_ptr<NamedMutex> NamedMutex::OpenExisting(std::wstring_view name, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  const std::wstring n(name);
  HANDLE h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, n.c_str());
  if (!h) {
    const DWORD last = GetLastError();
    *error = last ? last : kErrorFileNotFound;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(h, false));
}

bool NamedMutex::Wait(std::chrono::milliseconds timeout) {
  if (owned_.load())
    return true;  // no second count on the recursive Windows mutex: one Release frees it
  const auto ms = timeout.count() <= 0              ? 0
                  : timeout.count() >= INFINITE - 1 ? INFINITE - 1
                                                    : static_cast<DWORD>(timeout.count());
  const DWORD rc = WaitForSingleObject(handle_, ms);
  // An abandoned mutex (its owner ended) is owned by the waiter now, as on Linux.
  if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) {
    owned_.store(true);
    return true;
  }
  return false;
}

bool NamedMutex::Release() {
  if (!owned_.load())
    return false;
  if (!ReleaseMutex(handle_))
    return false;  // another thread took it: ownership is per thread on Windows
  owned_.store(false);
  return true;
}

void NamedMutex::Leak() {
  leaked_.store(true);
}

bool IsProcessElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

}  // namespace platform
