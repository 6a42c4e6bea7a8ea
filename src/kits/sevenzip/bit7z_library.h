#pragma once
// The 7za plugin, loaded from a file at run time. Extractors and compressors keep a reference
// to it, so it must outlive them.
#include <filesystem>
#include <string>

#include "src/kits/sevenzip/bit_exception.h"
#include "src/kits/sevenzip/plugin/sz_api.h"
#include "src/platform/shared_library.h"

namespace sevenzip {

class Bit7zLibrary {
 public:
  // Throws BitException when the file cannot be loaded or is not a plugin of a known version.
  explicit Bit7zLibrary(const std::filesystem::path& library_path);
  Bit7zLibrary(const Bit7zLibrary&) = delete;
  Bit7zLibrary& operator=(const Bit7zLibrary&) = delete;

  const sz_api& api() const { return *api_; }

 private:
  platform::SharedLibrary library_;
  const sz_api* api_ = nullptr;
};

namespace internal {

// The plugin takes paths as UTF-8 (on Windows too, where the native form is UTF-16).
std::string Utf8Path(const std::filesystem::path& path);

// One plugin context for the length of one call; failures become BitException.
class PluginCall {
 public:
  explicit PluginCall(const Bit7zLibrary& library);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

  sz_context* context() const { return context_; }
  // Throws when `result` is a failure, with the context's code and message.
  void Check(int result) const;

 private:
  const sz_api& api_;
  sz_context* context_;
};

}  // namespace internal
}  // namespace sevenzip
