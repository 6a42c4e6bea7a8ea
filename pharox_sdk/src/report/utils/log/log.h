#pragma once
// The SDK's own log, "pharox_report.log" beside the executable, written only in debug mode. One
// writer thread appends queued entries and rotates the file to ".bak" past 8 MiB, so callers never
// wait for the disk.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pharox {

inline constexpr uint64_t kSdkLogRotateBytes = 0x800000;

class SdkLog {
 public:
  // The process's log; its file lies beside the running executable.
  static SdkLog& Instance();

  // A log writing to `file` (tests use their own).
  explicit SdkLog(std::filesystem::path file);
  // Writes " End..." and joins the writer.
  ~SdkLog();
  SdkLog(const SdkLog&) = delete;
  SdkLog& operator=(const SdkLog&) = delete;

  // Off: entries are dropped (the default until the SDK is initialised in debug mode).
  void SetEnabled(bool enabled);
  bool enabled() const;

  // Levels 0 and 1 are "Info", 2 "Warn", 3 "Error". The first entry starts the writer.
  void Write(int level, const char* file, const char* function, int line, std::string_view message);

  // Blocks until everything queued so far is in the file; for tests.
  void FlushForTesting();
  // Points the log at another file; only before the first entry starts the writer.
  void SetFileForTesting(std::filesystem::path file);
  std::filesystem::path file() const;

  // "YYYY-MM-DD hh:mm:ss:mmm [tid=N][Level][file.cc:Function@:line] message"
  static std::string FormatLine(int level,
                                const char* file,
                                const char* function,
                                int line,
                                uint32_t thread_id,
                                std::string_view message);

 private:
  void StartWriterLocked();
  void Run();
  void WriteBatch(std::deque<std::string>& batch);
  void RotateIfLarge();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable flushed_cv_;
  std::deque<std::string> queue_;
  bool enabled_ = false;
  bool writer_started_ = false;
  bool ended_ = false;
  uint64_t queued_ = 0;
  uint64_t written_ = 0;
  std::ofstream out_;
  std::thread writer_;
};

// Routes the SDK's levelled log lines (PHAROX_LOG of storage, transport and client) into
// SdkLog::Instance().
void InstallSdkLogHook();

}  // namespace pharox
