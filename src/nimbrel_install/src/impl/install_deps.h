#pragma once
// What the pipeline reaches outside itself: the component list source, the downloader and its
// fallback, the unpacker, the setup runner, the store's progress channel and time. The defaults
// are the real parts; unit tests pass small fakes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/common/data/client_update_info.h"
#include "src/common/ipc/app_state.h"
#include "src/common/net/http_response.h"
#include "src/kits/teemo/teemo.h"
#include "src/nimbrel_install/src/global_config/run_outcome.h"
#include "src/nimbrel_install/src/tool/client_update_fetcher.h"

namespace nimbrel {

// The server's component list and the per-channel cache of it.
class ComponentListSource {
 public:
  virtual ~ComponentListSource() = default;
  // The server request with its retries and fallback. on_retry hears each attempt after the
  // first (the window shows that it is retrying).
  virtual ComponentListAnswer Request(const std::function<void(int attempt)>& on_retry) = 0;
  virtual std::optional<data::ClientUpdateInfo> ReadCache(uint64_t channel_id) = 0;
  virtual void WriteCache(uint64_t channel_id, const data::ClientUpdateInfo& info) = 0;
  virtual void DeleteCache(uint64_t channel_id) = 0;
};

// The multi-slice downloader's operations that the pipeline uses (teemo's, one task at a time).
class Downloader {
 public:
  virtual ~Downloader() = default;
  virtual bool SetThreadCount(int count) = 0;
  // The largest file the next tasks may fetch (0: any); only while idle.
  virtual bool SetMaxFileSize(int64_t /*bytes*/) { return true; }
  virtual teemo::Task Start(const std::string& url,
                            const std::string& target_utf8,
                            teemo::ResultCallback on_result,
                            teemo::ProgressCallback on_progress,
                            teemo::SpeedCallback on_speed) = 0;
  virtual bool Stop() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual teemo::RunState GetRunState() const = 0;
};

// The second HTTP family's download of one URL into a path, with a percent callback and the
// largest size it may have (0: any).
using FallbackDownload = std::function<net::HttpResponse(const std::string& url,
                                                         const std::wstring& path,
                                                         const std::function<void(double)>&,
                                                         uint64_t max_bytes)>;

class Unpacker {
 public:
  virtual ~Unpacker() = default;
  // Extracts a 7z archive into `folder` with the 7-Zip library at `library`; false with the
  // library's error code and message.
  virtual bool Extract(const std::wstring& library,
                       const std::wstring& archive,
                       const std::wstring& folder,
                       int* error_code,
                       std::string* error_message) = 0;
  // What the archive's files declare they unpack to; false when it cannot be told.
  virtual bool UnpackedSize(const std::wstring& /*library*/,
                            const std::wstring& /*archive*/,
                            uint64_t* /*size*/) {
    return false;
  }
};

class SetupRunner {
 public:
  virtual ~SetupRunner() = default;
  // Starts the program through the shell, waits for it and returns its exit code, or the system
  // error code of a failed start.
  virtual uint32_t Run(const std::wstring& program, const std::wstring& command_line) = 0;
};

// Time for the pipeline: 100-ns ticks since 1601 (like FILETIME) and its fixed waits.
class InstallClock {
 public:
  virtual ~InstallClock() = default;
  virtual int64_t NowTicks() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Waits on `cv` (with `lock` held) until `done()` holds or `timeout` of this clock's time has
  // passed; what `done()` says at the end.
  virtual bool WaitFor(std::condition_variable& cv,
                       std::unique_lock<std::mutex>& lock,
                       std::chrono::milliseconds timeout,
                       const std::function<bool()>& done) = 0;
};

// The store's side of the progress record (install-state table, then message 80001).
using StoreStatusSink = std::function<void(const ipc::InstallProgressRecord&)>;

// MD5 of a file by Windows path as 32 upper-case hex characters, "null" when it cannot be read.
using FileHasher = std::function<std::string(const std::wstring& path)>;

struct InstallOptions {
  std::shared_ptr<ComponentListSource> list_source;
  std::function<std::unique_ptr<Downloader>()> make_downloader;
  FallbackDownload fallback_download;
  std::shared_ptr<Unpacker> unpacker;
  std::shared_ptr<SetupRunner> setup_runner;
  std::shared_ptr<InstallClock> clock;
  StoreStatusSink store_sink;
  // Archives found in the cache, and downloads whose downloader gave no digest.
  FileHasher file_md5;
};

// Fills every unset member with the real part.
InstallOptions WithRealParts(InstallOptions options);

// The real clock (system time, real sleeps).
std::shared_ptr<InstallClock> SystemInstallClock();

}  // namespace nimbrel
