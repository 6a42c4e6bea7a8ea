#pragma once
// Small fakes of the pipeline's outside parts, for the pipeline's and the front ends' unit tests.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/common/base/md5.h"
#include "src/nimbrel_install/src/impl/install_deps.h"
#include "src/platform/paths.h"

namespace nimbrel::testing {

class FakeListSource : public ComponentListSource {
 public:
  ComponentListAnswer Request(const std::function<void(int attempt)>& on_retry) override {
    ++requests;
    for (int attempt = 2; attempt <= retries + 1; ++attempt)
      on_retry(attempt);
    return {server, failure};
  }
  std::optional<data::ClientUpdateInfo> ReadCache(uint64_t channel_id) override {
    auto it = cache.find(channel_id);
    return it == cache.end() ? std::nullopt : std::optional(it->second);
  }
  void WriteCache(uint64_t channel_id, const data::ClientUpdateInfo& info) override {
    cache[channel_id] = info;
  }
  void DeleteCache(uint64_t channel_id) override { cache.erase(channel_id); }

  std::optional<data::ClientUpdateInfo> server;
  std::map<uint64_t, data::ClientUpdateInfo> cache;
  int retries = 0;  // failed attempts before the answer, announced through on_retry
  RunOutcome failure = OutcomeOf(kExitListRequestFailed);  // answered when server is empty
  int requests = 0;
};

// What a scripted download gets: the callbacks of the attempt and the target.
struct FakeTransfer {
  std::string url;
  std::filesystem::path target;
  teemo::ProgressCallback progress;
  teemo::SpeedCallback speed;
  int file_error = 0;  // reported with the script's result (ENOSPC: a full disk)
};

// A downloader whose every attempt runs a script on a thread of its own, like teemo's task
// thread. Without a script an attempt writes `contents[url]` and succeeds.
class FakeDownloader : public Downloader {
 public:
  using Script = std::function<teemo::Result(FakeTransfer&)>;

  struct Shared {
    std::mutex mutex;
    std::map<std::string, std::string> contents;
    Script script;
    std::atomic<int> starts{0}, pauses{0}, resumes{0}, stops{0};
    std::atomic<int> run_state{0};
    std::atomic<int64_t> max_file_size{-1};
  };

  explicit FakeDownloader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FakeDownloader() override {
    if (task_.valid())
      task_.wait();
  }

  bool SetThreadCount(int) override { return true; }
  bool SetMaxFileSize(int64_t bytes) override {
    shared_->max_file_size = bytes;
    return true;
  }
  teemo::Task Start(const std::string& url,
                    const std::string& target_utf8,
                    teemo::ResultCallback on_result,
                    teemo::ProgressCallback on_progress,
                    teemo::SpeedCallback on_speed) override {
    ++shared_->starts;
    shared_->run_state = static_cast<int>(teemo::RunState::kRunning);
    FakeTransfer transfer{url, target_utf8, std::move(on_progress), std::move(on_speed)};
    auto shared = shared_;
    task_ = std::async(std::launch::async, [shared, transfer, on_result]() mutable {
              teemo::Result r = teemo::Result::kSuccess;
              // Like teemo, the digest of what landed; a script's transfer reports none.
              std::optional<std::string> md5;
              if (shared->script) {
                r = shared->script(transfer);
              } else {
                std::string bytes;
                {
                  std::lock_guard<std::mutex> lock(shared->mutex);
                  bytes = shared->contents[transfer.url];
                }
                std::ofstream(transfer.target, std::ios::binary) << bytes;
                md5 = base::Md5Hex(bytes);
              }
              shared->run_state = static_cast<int>(teemo::RunState::kIdle);
              if (on_result)
                on_result(r);
              return teemo::Outcome{r, 200, 0, std::move(md5), transfer.file_error};
            }).share();
    return task_;
  }
  bool Stop() override {
    ++shared_->stops;
    return true;
  }
  bool Pause() override {
    ++shared_->pauses;
    shared_->run_state = static_cast<int>(teemo::RunState::kPaused);
    return true;
  }
  bool Resume() override {
    ++shared_->resumes;
    shared_->run_state = static_cast<int>(teemo::RunState::kRunning);
    return true;
  }
  teemo::RunState GetRunState() const override {
    return static_cast<teemo::RunState>(shared_->run_state.load());
  }

 private:
  std::shared_ptr<Shared> shared_;
  teemo::Task task_;
};

// Unpacks by running a script that fills the folder (default: a folder with the store's files).
class FakeUnpacker : public Unpacker {
 public:
  bool Extract(const std::wstring&,
               const std::wstring& archive,
               const std::wstring& folder,
               int* error_code,
               std::string* error_message) override {
    ++extractions;
    if (fail) {
      *error_code = 2;
      *error_message = "cannot open the archive";
      return false;
    }
    auto host = platform::ToHostPath(folder);
    std::filesystem::create_directories(*host / "resources" / "icon");
    if (with_store_files) {
      for (const char* f : {"NimbrelLauncher.exe", "Uninstall.exe", "resources/icon/apk.ico"})
        std::ofstream(*host / f) << "x";
    }
    archives.push_back(archive);
    return true;
  }
  bool UnpackedSize(const std::wstring&, const std::wstring&, uint64_t* size) override {
    if (!declared_size)
      return false;
    *size = *declared_size;
    return true;
  }
  bool fail = false;
  bool with_store_files = true;
  std::optional<uint64_t> declared_size;
  std::atomic<int> extractions{0};
  std::vector<std::wstring> archives;
};

class FakeSetupRunner : public SetupRunner {
 public:
  uint32_t Run(const std::wstring& program, const std::wstring& command_line) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      programs.push_back(program);
      last_command_line = command_line;
    }
    ++runs;
    return on_run ? on_run(program) : exit_code;
  }
  std::mutex mutex;
  std::vector<std::wstring> programs;
  std::wstring last_command_line;
  std::atomic<int> runs{0};
  uint32_t exit_code = 0;
  std::function<uint32_t(const std::wstring&)> on_run;  // e.g. blocks like a long setup
};

// Time that moves only when the pipeline sleeps or the test advances it.
class FakeClock : public InstallClock {
 public:
  int64_t NowTicks() override { return now.load(); }
  void Sleep(std::chrono::milliseconds d) override {
    now += d.count() * 10'000;
    ++sleeps;
    if (on_sleep)
      on_sleep(d);
  }
  // The wait's time passes only when another thread (or on_wait, run as the wait starts, with
  // the lock released) advances the clock; the wait looks again every millisecond.
  bool WaitFor(std::condition_variable& cv,
               std::unique_lock<std::mutex>& lock,
               std::chrono::milliseconds timeout,
               const std::function<bool()>& done) override {
    const int64_t deadline = now.load() + timeout.count() * 10'000;
    ++waits;
    if (on_wait) {
      lock.unlock();
      on_wait(timeout);
      lock.lock();
    }
    while (!done()) {
      if (now.load() >= deadline)
        return false;
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }
  void Advance(std::chrono::milliseconds d) { now += d.count() * 10'000; }
  std::atomic<int64_t> now{133'000'000'000'000'000};
  std::atomic<int> sleeps{0};
  std::atomic<int> waits{0};
  std::function<void(std::chrono::milliseconds)> on_sleep;
  std::function<void(std::chrono::milliseconds)> on_wait;
};

// Store statuses in the order they were sent.
class StoreRecorder {
 public:
  StoreStatusSink Sink() {
    return [this](const ipc::InstallProgressRecord& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(r.status);
    };
  }
  std::vector<std::string> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  int Count(const std::string& status) const {
    int n = 0;
    for (const std::string& s : statuses())
      n += s == status;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_;
};

}  // namespace nimbrel::testing
