/*
 * Loads the identifier library, initialises it once and caches the id it returns. GetDeviceId
 * drives the whole path: it looks in the cache, makes sure initialisation succeeded, then reads
 * the record through the wrapper. Initialisation must come before reading, since reading reuses
 * the application key kept by a successful init. Each piece of shared state has its own mutex, and
 * where locks nest, the ensure or cache lock is taken before the wrapper's, and the wrapper's
 * before the folders'.
 */
#include "src/common/env/device_id.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "src/common/base/deployment.h"
#include "src/platform/paths.h"
#include "src/platform/shared_library.h"

namespace env {

namespace fs = std::filesystem;

namespace {

constexpr char kLibraryName[] = "zorvid.dll";
constexpr int kRecordSize = 70;

using InitFn = int (*)(const char* app_key,
                       int zero,
                       const char* empty1,
                       const char* params,
                       const char* empty2,
                       int flag);
using ReadFn = int (*)(const char* app_key, char* record, int size);

std::mutex g_provider_mutex;
DeviceIdProvider g_provider;

// The wrapper: loading, initialising and reading.
struct Wrapper {
  // Guards all the other fields here.
  std::mutex mutex;
  // Loaded once and never unloaded: the pointer is forgotten, the library stays.
  platform::SharedLibrary* library = nullptr;
  bool initialised = false;
  std::string app_key;
  // A zero first byte means that no identifier has been read yet.
  std::array<char, kRecordSize> record{};
};
Wrapper g_wrapper;

std::mutex g_ensure_mutex;  // around the ensure-initialised step
// Only success is remembered, so a failed initialisation is tried again on the next call.
bool g_ensure_succeeded = false;

std::mutex g_cache_mutex;
std::string g_cached_id;

std::mutex g_folders_mutex;
std::optional<fs::path> g_module_dir_for_testing;
std::optional<fs::path> g_exe_dir_for_testing;

// Passes its own address, so the lookup concerns the module holding this code. If that fails, the
// empty path makes LoadLocked fall back to the executable's folder.
fs::path ThisModuleFolder() {
  {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    if (g_module_dir_for_testing)
      return *g_module_dir_for_testing;
  }
  fs::path module = platform::ModulePathOf(reinterpret_cast<const void*>(&ThisModuleFolder));
  return module.empty() ? fs::path() : module.parent_path();
}

// nullopt and an empty path differ for LoadLocked: the first becomes status 1, the second status
// 2.
std::optional<fs::path> ExecutableFolder() {
  {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    if (g_exe_dir_for_testing)
      return *g_exe_dir_for_testing;
  }
  fs::path exe = platform::GetModuleHostPath();
  if (exe.empty())
    return std::nullopt;
  return exe.parent_path();
}

// The caller must hold g_wrapper.mutex. Once a library is loaded, the directory is ignored, even
// if it names another folder.
int LoadLocked(const std::optional<fs::path>& directory) {
  if (g_wrapper.library)
    return kDeviceIdOk;
  if (!directory)
    return kDeviceIdNullDirectory;
  fs::path dir = *directory;
  if (dir.empty()) {
    std::optional<fs::path> exe_dir = ExecutableFolder();
    if (!exe_dir)
      return kDeviceIdNoExePath;
    if (exe_dir->empty())
      return kDeviceIdNoFolder;
    dir = *exe_dir;
  } else if (dir.native().size() > 1024) {
    return kDeviceIdNoFolder;
  }
  const fs::path file = dir / kLibraryName;
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as missing.
  if (!fs::is_regular_file(file, ec))
    return kDeviceIdMissing;
  std::optional<platform::SharedLibrary> library = platform::SharedLibrary::Load(file, nullptr);
  if (!library)
    return kDeviceIdLoadFailed;
  g_wrapper.library = new platform::SharedLibrary(std::move(*library));
  return kDeviceIdOk;
}

// First attempt from this module's folder with flag 1, then the executable's folder with flag 0.
bool EnsureInitialised() {
  std::lock_guard<std::mutex> lock(g_ensure_mutex);
  if (g_ensure_succeeded)
    return true;
  const std::map<std::string, std::string> params = {{"GUID", PharoxDeviceIdText()}};
  int status = InitDeviceIdLibrary(params, 1, ThisModuleFolder());
  // Any failure leads here. If the first attempt loaded the library but its init failed, this one
  // calls the same library again with flag 0; the executable's folder matters only when nothing
  // was loaded.
  if (status != kDeviceIdOk)
    status = InitDeviceIdLibrary(params, 0, fs::path());
  g_ensure_succeeded = status == kDeviceIdOk;
  return g_ensure_succeeded;
}

}  // namespace

void SetPharoxDeviceIdProvider(DeviceIdProvider provider) {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  g_provider = std::move(provider);
}

std::string PharoxDeviceIdText() {
  DeviceIdProvider provider;
  {
    // The provider is copied out and called after the lock is released, so it may itself call
    // SetPharoxDeviceIdProvider without deadlock.
    std::lock_guard<std::mutex> lock(g_provider_mutex);
    provider = g_provider;
  }
  return provider ? provider() : "";
}

std::string BuildDeviceIdParams(const std::map<std::string, std::string>& params) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first)
      out += ',';
    first = false;
    // Only values are escaped; keys must not need escaping.
    out += '"' + key + "\":\"";
    for (unsigned char c : value) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out + "}";
}

int LoadDeviceIdLibrary(const std::optional<fs::path>& directory) {
  std::lock_guard<std::mutex> lock(g_wrapper.mutex);
  return LoadLocked(directory);
}

int InitDeviceIdLibrary(const std::map<std::string, std::string>& params,
                        int flag,
                        const std::optional<fs::path>& directory) {
  std::lock_guard<std::mutex> lock(g_wrapper.mutex);
  // After the first success, later calls return at once and their params and flag have no effect.
  if (g_wrapper.initialised)
    return kDeviceIdOk;
  if (int status = LoadLocked(directory); status != kDeviceIdOk)
    return status;
  auto init = g_wrapper.library->SymbolAs<InitFn>("a1");
  if (!init)
    return kDeviceIdNoInitExport;
  const std::string key = base::GetDeployment().app_key;
  const std::string text = BuildDeviceIdParams(params);
  // Zero means success. On failure the library stays loaded but not initialised, so the next call
  // can try init again.
  if (init(key.c_str(), 0, "", text.c_str(), "", flag) != 0)
    return kDeviceIdInitFailed;
  g_wrapper.app_key = key;
  g_wrapper.initialised = true;
  return kDeviceIdOk;
}

std::string ReadDeviceId() {
  std::lock_guard<std::mutex> lock(g_wrapper.mutex);
  if (g_wrapper.initialised && g_wrapper.record[0] == 0) {
    if (auto read = g_wrapper.library->SymbolAs<ReadFn>("b")) {
      // Read into a local array, so a failed call leaves the stored record empty and the next call
      // asks again.
      std::array<char, kRecordSize> record{};
      if (read(g_wrapper.app_key.c_str(), record.data(), kRecordSize) == 0)
        g_wrapper.record = record;
    }
  }
  // The length is capped at 64 characters, so a record without a NUL is not read past its end.
  return std::string(g_wrapper.record.data(), strnlen(g_wrapper.record.data(), 64));
}

std::string GetDeviceId() {
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (!g_cached_id.empty())
      return g_cached_id;
  }
  // Runs without the cache lock, so several threads may get here together; g_ensure_mutex lets one
  // initialise while the others wait.
  if (!EnsureInitialised())
    return "";
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  // An empty result counts as nothing cached, so the next call reads again.
  g_cached_id = ReadDeviceId();
  return g_cached_id;
}

void SetDeviceIdFoldersForTesting(fs::path module_dir, fs::path exe_dir) {
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  g_module_dir_for_testing = std::move(module_dir);
  g_exe_dir_for_testing = std::move(exe_dir);
}

// The locks are taken one after another, never nested, so this cannot deadlock with a running
// GetDeviceId. The provider and the test folders are left as they are.
void ResetDeviceIdForTesting() {
  {
    std::lock_guard<std::mutex> lock(g_wrapper.mutex);
    g_wrapper.library = nullptr;  // kept loaded, only forgotten
    g_wrapper.initialised = false;
    g_wrapper.app_key.clear();
    g_wrapper.record.fill(0);
  }
  {
    std::lock_guard<std::mutex> lock(g_ensure_mutex);
    g_ensure_succeeded = false;
  }
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  g_cached_id.clear();
}

}  // namespace env
