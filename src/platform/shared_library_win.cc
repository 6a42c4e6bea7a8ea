// LoadLibraryW / GetProcAddress / FreeLibrary on the real Win32 API.
#include <windows.h>

#include "src/platform/shared_library.h"
#include "src/platform/text.h"

namespace platform {

namespace {

// Gives for example "error 126: " and the system's text, or just "error 126" when the system has
// no text for the code.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
  // hence the cast of &text; LocalFree releases it and accepts the null left by a failure.
  // IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no arguments to fill them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
  LocalFree(text);
  // System messages end in a line break, which would split the caller's error line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
    message.pop_back();
  return "error " + std::to_string(code) + (message.empty() ? "" : ": " + WideToUtf8(message));
}

}  // namespace

SharedLibrary::~SharedLibrary() {
  if (handle_)
    FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_)
      FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    // The source must forget the handle, or its destructor would free the library a second time.
    other.handle_ = nullptr;
  }
  return *this;
}

std::optional<SharedLibrary> SharedLibrary::Load(const std::filesystem::path& file,
                                                 std::string* error) {
  // A full path loads the file's own dependencies from its folder first; a bare name is looked up
  // the loader's way.
  const std::wstring name = file.wstring();
  const DWORD flags = file.is_absolute() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  // No "cannot find the DLL" box from the system on failure.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExW(name.c_str(), nullptr, flags);
  // Taken before the error mode is restored, since a further API call may overwrite the thread's
  // last error.
  const DWORD last = GetLastError();
  // The mode belongs to the whole process, so the caller's setting is put back on success and
  // failure alike.
  SetErrorMode(old_mode);
  if (!handle) {
    if (error)
      *error = WideToUtf8(name) + ": " + SystemMessage(last);
    return std::nullopt;
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::Symbol(const char* name, std::string* error) const {
  if (!handle_) {
    if (error)
      *error = "library not loaded";
    return nullptr;
  }
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (!address && error)
    *error = std::string(name) + ": " + SystemMessage(GetLastError());
  return reinterpret_cast<void*>(address);
}

std::filesystem::path ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  // FROM_ADDRESS makes the second argument an address inside the module instead of a name.
  // UNCHANGED_REFCOUNT takes no reference, so there is nothing to free afterwards.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return {};
    // A cut-off name fills the buffer and returns its full size, so only a smaller n is a whole
    // path.
    if (n < buf.size())
      return std::filesystem::path(buf.substr(0, n));
    // The buffer doubles from 260 to 520, 1040 and on to 33280; if the name does not fit even
    // there, the loop gives up.
    if (buf.size() >= 32768)
      return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform
