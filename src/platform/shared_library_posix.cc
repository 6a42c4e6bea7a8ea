/*
 * Loads libraries with dlopen and ties each handle to one SharedLibrary, where a null handle_
 * means that nothing is owned. Moves hand the handle over and empty the source, so it is closed
 * once. Failure texts come from dlerror, which is cleared before a call so that an older message
 * is not taken for the new one.
 */
#include "src/platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

// dlerror gives its message once and then returns null, so call this once per failure; the
// fallback stands in when there is no message.
std::string LastLoaderError(const char* fallback) {
  const char* why = dlerror();  // per thread in glibc
  return why ? why : fallback;
}

}  // namespace

SharedLibrary::~SharedLibrary() {
  if (handle_)
    dlclose(handle_);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_)
      dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

std::optional<SharedLibrary> SharedLibrary::Load(const std::filesystem::path& file,
                                                 std::string* error) {
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error)
      *error = LastLoaderError("unknown error");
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
  dlerror();
  void* address = dlsym(handle_, name);
  // A symbol may exist with a null address; dlerror then has nothing to say and the fallback text
  // is reported.
  if (!address && error)
    *error = LastLoaderError("symbol not found");
  return address;
}

std::filesystem::path ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname)
    return {};
  std::error_code ec;
  // The loader may know the module by a relative name, which is resolved here against the current
  // directory of the moment. If that fails, the name is returned as it is.
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

}  // namespace platform
