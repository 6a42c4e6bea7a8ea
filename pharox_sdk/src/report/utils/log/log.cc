/*
 * Writes log lines to a file beside the module from a background thread, so that callers only
 * format and queue them. Write starts the thread on first use; Run then takes the whole queue at a
 * time, writes it with the mutex released and rotates the file when it has grown too large. The
 * mutex guards the queue, the flags and the counters, while the output stream belongs to the
 * writer thread. The destructor queues a closing line and joins the thread.
 */
#include "pharox_sdk/src/report/utils/log/log.h"

#include <fmt/format.h>

#include <chrono>

#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "pharox_sdk/src/report/utils/log/log_internal.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"

namespace pharox {

namespace {

constexpr char kLogFileName[] = "pharox_report.log";
constexpr auto kWriterWait = std::chrono::seconds(1);

// Levels other than 2 and 3, such as 0 and 1, print as Info.
const char* LevelName(int level) {
  switch (level) {
    case 2:
      return "Warn";
    case 3:
      return "Error";
    default:
      return "Info";
  }
}

// Accepts both kinds of slash, even mixed; a path without one comes back whole, and null gives an
// empty name.
std::string_view BaseName(const char* path) {
  std::string_view text = path ? path : "";
  const size_t slash = text.find_last_of("/\\");
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

void HookToSdkLog(int level,
                  const char* file,
                  const char* function,
                  int line,
                  std::string_view message) {
  SdkLog::Instance().Write(level, file, function, line, message);
}

}  // namespace

SdkLog& SdkLog::Instance() {
  static SdkLog log(platform::GetModuleHostPath().parent_path() / kLogFileName);
  return log;
}

SdkLog::SdkLog(std::filesystem::path file) : file_(std::move(file)) {}

// ended_ is set under the same lock that queues the closing line, so no later Write can follow it.
// The lock is released before the join because Run needs it to finish.
SdkLog::~SdkLog() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!writer_started_)
    return;
  queue_.push_back(" End...\n");
  ++queued_;
  ended_ = true;
  lock.unlock();
  cv_.notify_all();
  writer_.join();
}

void SdkLog::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

bool SdkLog::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void SdkLog::Write(int level,
                   const char* file,
                   const char* function,
                   int line,
                   std::string_view message) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!enabled_ || ended_)
    return;
  if (!writer_started_)
    StartWriterLocked();
  // Formatted while the lock is held, so lines are queued in the order their times were taken.
  queue_.push_back(
      FormatLine(level, file, function, line, platform::GetCurrentThreadId(), message));
  ++queued_;
  lock.unlock();
  cv_.notify_one();
}

// The caller holds mutex_, so the new thread cannot take the queue before the caller's own first
// line is in it.
void SdkLog::StartWriterLocked() {
  writer_started_ = true;
  queue_.push_back(
      FormatLine(0, __FILE__, __FUNCTION__, __LINE__, platform::GetCurrentThreadId(), "Start..."));
  ++queued_;
  writer_ = std::thread([this] { Run(); });
}

// Ignored once the writer has started, because the writer thread uses file_ without the lock.
void SdkLog::SetFileForTesting(std::filesystem::path file) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writer_started_)
    file_ = std::move(file);
}

std::filesystem::path SdkLog::file() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_;
}

void SdkLog::FlushForTesting() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.notify_one();
  // The counters show lines the writer has taken but not yet written; an empty queue would not.
  flushed_cv_.wait(lock, [this] { return written_ >= queued_; });
}

std::string SdkLog::FormatLine(int level,
                               const char* file,
                               const char* function,
                               int line,
                               uint32_t thread_id,
                               std::string_view message) {
  const LogClockTime now = LocalLogClockTime();
  return fmt::format(
      "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}:{:03d} [tid={}][{}][{}:{}@:{}] {}\n", now.year,
      now.month, now.day, now.hour, now.minute, now.second, now.millisecond, thread_id,
      LevelName(level), BaseName(file), function ? function : "", line, message);
}

void SdkLog::Run() {
  out_.open(file_, std::ios::binary | std::ios::app);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    cv_.wait_for(lock, kWriterWait, [this] { return !queue_.empty() || ended_; });
    std::deque<std::string> batch;
    batch.swap(queue_);
    // Read under the same lock as the swap, so when it is true the closing line is already in the
    // batch.
    const bool last = ended_;
    lock.unlock();
    WriteBatch(batch);
    RotateIfLarge();
    lock.lock();
    // Counted even when the file could not be opened, or a flush would wait forever.
    written_ += batch.size();
    flushed_cv_.notify_all();
    if (last && queue_.empty())
      break;
  }
}

void SdkLog::WriteBatch(std::deque<std::string>& batch) {
  for (const std::string& line : batch) {
    if (!out_.is_open())
      break;
    out_ << line;
    out_.flush();
  }
}

void SdkLog::RotateIfLarge() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec || size <= kSdkLogRotateBytes)
    return;
  // Closed first, since Windows may refuse to rename an open file. One backup is kept, so the
  // earlier one makes way.
  out_.close();
  std::filesystem::path backup = file_;
  backup += ".bak";
  std::filesystem::remove(backup, ec);
  std::filesystem::rename(file_, backup, ec);
  out_.open(file_, std::ios::binary | std::ios::trunc);
}

void InstallSdkLogHook() {
  SetSdkLogHook(&HookToSdkLog);
}

}  // namespace pharox
