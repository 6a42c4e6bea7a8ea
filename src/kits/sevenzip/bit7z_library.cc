/*
 * Loads the 7-Zip plugin, checks that its function table is usable, and wraps each call to it in a
 * context of its own. A failed call leaves its code and message in that context, from which Check
 * builds the exception.
 */
#include "src/kits/sevenzip/bit7z_library.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace sevenzip {

Bit7zLibrary::Bit7zLibrary(const std::filesystem::path& library_path) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing a filesystem
  // error.
  if (!std::filesystem::is_regular_file(library_path, ec)) {
    throw BitException(ENOENT, "cannot load 7-Zip library '" + internal::Utf8Path(library_path) +
                                   "': no such file");
  }
  std::string why;
  std::optional<platform::SharedLibrary> library =
      platform::SharedLibrary::Load(library_path, &why);
  if (!library) {
    throw BitException(
        ELIBBAD, "cannot load 7-Zip library '" + internal::Utf8Path(library_path) + "': " + why);
  }
  auto get_api = library->SymbolAs<sz_get_api_fn>(SZ_GET_API_SYMBOL);
  api_ = get_api ? get_api(SZ_ABI_VERSION) : nullptr;
  // A table shorter than sz_api would lack its last entries.
  if (!api_ || api_->struct_size < sizeof(sz_api)) {
    throw BitException(ELIBBAD, "'" + internal::Utf8Path(library_path) +
                                    "' is not a 7-Zip library of a supported version");
  }
  // api_ came from this library, so it has to stay loaded.
  library_ = std::move(*library);
}

namespace internal {

std::string Utf8Path(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

PluginCall::PluginCall(const Bit7zLibrary& library)
    : api_(library.api()), context_(library.api().open()) {
  // Throwing here skips the destructor, so close never gets a null context.
  if (!context_)
    throw BitException(ENOMEM, "out of memory");
}

PluginCall::~PluginCall() {
  api_.close(context_);
}

void PluginCall::Check(int result) const {
  if (result == 0)
    return;
  const char* message = api_.last_error_message(context_);
  throw BitException(api_.last_error_code(context_),
                     message && *message ? message : "archive operation failed");
}

}  // namespace internal
}  // namespace sevenzip
