#pragma once
// LoadLibrary / GetProcAddress / FreeLibrary: a loaded shared library, unloaded when its owner
// goes away.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // A file path, or a bare library name looked up the loader's way ("libEGL.so.1"). Every symbol
  // is bound at load time and kept private to the library. On failure *error (optional) gets the
  // loader's reason.
  static std::optional<SharedLibrary> Load(const std::filesystem::path& file, std::string* error);

  bool loaded() const { return handle_ != nullptr; }
  // Address of an exported symbol; nullptr (and *error) when it is missing.
  void* Symbol(const char* name, std::string* error = nullptr) const;
  template <typename F>
  F SymbolAs(const char* name, std::string* error = nullptr) const {
    return reinterpret_cast<F>(Symbol(name, error));
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The file of the loaded module (the executable or a library) that holds `address`; empty when
// it cannot be told.
std::filesystem::path ModulePathOf(const void* address);

}  // namespace platform
