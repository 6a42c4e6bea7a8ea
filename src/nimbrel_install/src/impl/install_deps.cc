/*
 * Connects the pipeline's outside interfaces to the real libraries: the update fetcher and its
 * cache table, teemo, the 7-Zip wrapper, the shell and the system clock. WithRealParts fills only
 * the members that the caller left unset, so a test can replace one part and keep the others. The
 * adapters hold little logic of their own; they convert Windows paths where a library needs host
 * paths, and turn archive exceptions into a false result. Store statuses take a longer way,
 * through a writer thread that saves and forwards them in order.
 */
#include "src/nimbrel_install/src/impl/install_deps.h"

#include <thread>

#include "src/common/base/deployment.h"
#include "src/common/base/desktop_integration.h"
#include "src/common/base/md5.h"
#include "src/common/data/config_table.h"
#include "src/common/data/install_state_table.h"
#include "src/common/net/win_http.h"
#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_archive_reader.h"
#include "src/kits/sevenzip/bit_exception.h"
#include "src/kits/sevenzip/bit_file_extractor.h"
#include "src/nimbrel_install/src/impl/store_status_writer.h"
#include "src/nimbrel_install/src/tool/client_update_fetcher.h"
#include "src/platform/paths.h"

namespace nimbrel {

namespace {

// The request and the cache are separate calls: this class stores nothing by itself after a
// request, so the caller decides when an answer is worth caching and when a cached list has to go.
class ServerListSource : public ComponentListSource {
 public:
  ComponentListAnswer Request(const std::function<void(int attempt)>& on_retry) override {
    return RequestClientUpdateInfo(on_retry);
  }
  std::optional<data::ClientUpdateInfo> ReadCache(uint64_t channel_id) override {
    return table_.GetClientUpdateInfo(channel_id);
  }
  void WriteCache(uint64_t channel_id, const data::ClientUpdateInfo& info) override {
    table_.SetClientUpdateInfo(channel_id, info);
  }
  void DeleteCache(uint64_t channel_id) override { table_.DeleteClientUpdateInfo(channel_id); }

 private:
  oem::OemTable table_;
};

class TeemoDownloader : public Downloader {
 public:
  explicit TeemoDownloader(teemo::Options options) : teemo_(std::move(options)) {}
  bool SetThreadCount(int count) override { return teemo_.SetThreadCount(count); }
  // This override matters: the base class version returns true without applying a limit, so
  // without it a size limit would seem to be accepted and have no effect.
  bool SetMaxFileSize(int64_t bytes) override { return teemo_.SetMaxFileSize(bytes); }
  teemo::Task Start(const std::string& url,
                    const std::string& target_utf8,
                    teemo::ResultCallback on_result,
                    teemo::ProgressCallback on_progress,
                    teemo::SpeedCallback on_speed) override {
    return teemo_.Start(url, target_utf8, std::move(on_result), std::move(on_progress),
                        std::move(on_speed));
  }
  bool Stop() override { return teemo_.Stop(); }
  bool Pause() override { return teemo_.Pause(); }
  bool Resume() override { return teemo_.Resume(); }
  teemo::RunState GetRunState() const override { return teemo_.GetRunState(); }

 private:
  teemo::Teemo teemo_;
};

// Keeps no state between calls. Each call loads the 7-Zip library from the path it is given, so
// that file must be on disk first; Install::ReleaseUnzipTool puts it there.
class SevenZipUnpacker : public Unpacker {
 public:
  bool Extract(const std::wstring& library,
               const std::wstring& archive,
               const std::wstring& folder,
               int* error_code,
               std::string* error_message) override {
    auto library_host = platform::ToHostPath(library);
    auto archive_host = platform::ToHostPath(archive);
    auto folder_host = platform::ToHostPath(folder);
    if (!library_host || !archive_host || !folder_host) {
      *error_code = 3;  // ERROR_PATH_NOT_FOUND
      *error_message = "path not found";
      return false;
    }
    // The archive driver reports failures by throwing, like the library it stands for.
    try {
      // Construction belongs inside the try as much as extraction does: a BitException from
      // loading the library then ends as a false result with a code and text, and does not escape
      // into the pipeline.
      sevenzip::Bit7zLibrary lib(*library_host);
      sevenzip::BitFileExtractor extractor(lib, sevenzip::BitFormat::SevenZip);
      extractor.extract(*archive_host, *folder_host);
      return true;
    } catch (const sevenzip::BitException& e) {
      *error_code = e.code();
      *error_message = e.what();
      return false;
    }
  }
  bool UnpackedSize(const std::wstring& library,
                    const std::wstring& archive,
                    uint64_t* size) override {
    // False only means that the size is unknown. UnzipComponent then skips its free-space check
    // and tries the extraction anyway.
    auto library_host = platform::ToHostPath(library);
    auto archive_host = platform::ToHostPath(archive);
    if (!library_host || !archive_host)
      return false;
    try {
      sevenzip::Bit7zLibrary lib(*library_host);
      *size = sevenzip::BitArchiveReader(lib, *archive_host, sevenzip::BitFormat::SevenZip).size();
      return true;
    } catch (const sevenzip::BitException&) {
      return false;  // the extraction then reports what is wrong
    }
  }
};

class ShellSetupRunner : public SetupRunner {
 public:
  uint32_t Run(const std::wstring& program, const std::wstring& command_line) override {
    // ExecuteSetup takes this value as the setup's result and goes on to the next component on 0,
    // so the call must not return before the program has ended.
    return base::ShellOpenFile(program, command_line, true);
  }
};

class SystemClock : public InstallClock {
 public:
  // This is wall-clock time, so it jumps when the system time is set; the difference of two
  // readings can even be negative.
  int64_t NowTicks() override {
    using namespace std::chrono;
    constexpr int64_t kEpochDelta = 116444736000000000LL;  // 1601 -> 1970 in ticks
    // Nanoseconds divided by 100 give ticks. One second after the 1970 epoch is 1,000,000,000 /
    // 100 = 10,000,000 ticks, and with the delta added the result is 116444736010000000.
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 +
           kEpochDelta;
  }
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  bool WaitFor(std::condition_variable& cv,
               std::unique_lock<std::mutex>& lock,
               std::chrono::milliseconds timeout,
               const std::function<bool()>& done) override {
    // The predicate form checks done() again after each wake-up, so a spurious one does not end
    // the wait. The lock is released while waiting and held again on return.
    return cv.wait_for(lock, timeout, done);
  }
};

}  // namespace

std::shared_ptr<InstallClock> SystemInstallClock() {
  // A function-local static is initialised once even when several threads arrive together. Sharing
  // one clock is possible because SystemClock has no state.
  static const std::shared_ptr<InstallClock> clock = std::make_shared<SystemClock>();
  return clock;
}

InstallOptions WithRealParts(InstallOptions options) {
  if (!options.list_source)
    options.list_source = std::make_shared<ServerListSource>();
  if (!options.make_downloader) {
    // Each call builds a fresh downloader, so a thread count or size limit set on one does not
    // carry over to the next. The CA bundle path is read at that moment, not when the options are
    // filled.
    options.make_downloader = []() -> std::unique_ptr<Downloader> {
      teemo::Options teemo_options;
      teemo_options.ca_bundle_path = base::GetDeployment().ca_bundle;
      return std::make_unique<TeemoDownloader>(std::move(teemo_options));
    };
  }
  if (!options.fallback_download) {
    options.fallback_download = [](const std::string& url, const std::wstring& path,
                                   const std::function<void(double)>& progress,
                                   uint64_t max_bytes) {
      net::DownloadLimits limits;
      limits.max_bytes = max_bytes;
      return net::WinHttpDownload(url, path, progress, std::nullopt, limits);
    };
  }
  if (!options.unpacker)
    options.unpacker = std::make_shared<SevenZipUnpacker>();
  if (!options.setup_runner)
    options.setup_runner = std::make_shared<ShellSetupRunner>();
  if (!options.file_md5) {
    options.file_md5 = [](const std::wstring& path) {
      auto host = platform::ToHostPath(path);
      // A path with no host form gives the same "null" as an unreadable file. Four characters can
      // never equal a 32-character digest, so a comparison with one fails.
      return host ? base::FileMd5Hex(*host) : std::string("null");
    };
  }
  if (!options.clock)
    options.clock = SystemInstallClock();
  if (!options.store_sink) {
    // One table for the run, opened by the writer thread on its first save; the statuses go
    // through that thread in order.
    auto table = std::make_shared<std::unique_ptr<data::InstallStateTable>>();
    // The table pointer sits behind a shared_ptr so that this callback can fill it on one record
    // and find it again on the next. It has no lock, which holds only while a single thread runs
    // the callback.
    auto writer =
        std::make_shared<StoreStatusWriter>([table](const ipc::InstallProgressRecord& record) {
          // The inner callback borrows `table` by reference, so it must not be kept after this
          // call returns.
          ipc::ForwardProgress(record,
                               [&table](const std::string& package, const std::string& json) {
                                 if (!*table)
                                   *table = std::make_unique<data::InstallStateTable>();
                                 (*table)->SaveInstallState(package, json);
                               });
        });
    // Copies of the sink share one writer, which keeps their records in a single order and lives
    // until the last copy is gone.
    options.store_sink = [writer](const ipc::InstallProgressRecord& record) {
      writer->Post(record);
      // Only the download's progress ticks are left behind; every other status is stored and
      // sent before the pipeline goes on, as a caller of the sink expects.
      if (record.status != "active")
        writer->Flush();
    };
  }
  return options;
}

}  // namespace nimbrel
