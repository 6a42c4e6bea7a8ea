/*
 * Takes finished log lines from callers, queues them in memory and has one background thread
 * append them to a file. Start opens the file and launches the thread, WriteLine and WriteRaw add
 * to the queue, and Run empties it in batches until Stop clears the running flag. One mutex guards
 * the queue and the changes to that flag, so the end banner stays last in its run. Text queued
 * while the logger is not running is dropped.
 */
#include "src/common/base/logger.h"

#include <algorithm>

#include "src/common/base/logger_internal.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"

namespace base {

namespace {

uint32_t ProcessIdOnce() {
  static const uint32_t pid = platform::GetCurrentProcessId();
  return pid;
}

constexpr std::string_view kRule =
    "=================================================================";

}  // namespace

std::string EscapeLogText(std::string_view text) {
  // A tab cannot start a line; keeping it leaves tab-separated texts as they were.
  auto is_control = [](char c) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
    // UTF-8 text would be escaped as control characters.
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
  };
  if (std::none_of(text.begin(), text.end(), is_control))
    return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (!is_control(c)) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

Logger& Logger::Instance() {
  static Logger* logger = new Logger();  // never destroyed: lines may come from late threads
  return *logger;
}

std::string Logger::TimePrefix() {
  return internal::LocalTimePrefix();
}

std::string_view Logger::CallSiteName(const char* function) {
  std::string_view name(function);
  if (name == "operator()")
    return "operator ()";
  return name;
}

// Returns a copy because Start may reassign the path; it is empty when the temp folder has no host
// path.
std::filesystem::path Logger::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void Logger::Start(std::string_view base_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.load())
    return;
  std::wstring temp = platform::GetKnownFolderPath(platform::KnownFolder::kTemp);
  std::wstring folder =
      platform::JoinWindowsPath(platform::JoinWindowsPath(temp, L"Zedmont"), L"Nimbrel");
  auto host_folder = platform::ToHostPath(folder);
  path_.clear();
  if (host_folder) {
    std::error_code ec;
    // The status of the link itself is taken, so a symbolic link here counts as a non-directory
    // and is removed without touching its target.
    auto status = std::filesystem::symlink_status(*host_folder, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
      std::filesystem::remove(*host_folder, ec);
    }
    if (!std::filesystem::exists(*host_folder, ec)) {
      std::filesystem::create_directories(*host_folder, ec);
    }
    path_ = *host_folder / (std::string(base_name) + ".log");
    file_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
    if (file_.is_open())
      internal::KeepOutOfChildProcesses(file_);
  }
  queue_.clear();
  // Must be set before the thread starts: Run returns once it finds the flag false and the queue
  // empty.
  running_.store(true, std::memory_order_release);
  writer_ = std::thread(&Logger::Run, this);
  queue_.push_back(fmt::format("\n\n{}\n{} log start", kRule, TimePrefix()));
  cv_.notify_one();
}

// The end banner is queued and the flag cleared under one lock, so no line can slip in between.
// The join happens with the mutex released, since Run needs it to finish.
void Logger::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_.load())
      return;
    if (file_.is_open())
      queue_.push_back(fmt::format("{} log end\n{}", TimePrefix(), kRule));
    running_.store(false, std::memory_order_release);
  }
  cv_.notify_one();
  if (writer_.joinable())
    writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  file_.close();
}

void Logger::WriteLine(const char* function, std::string_view message) {
  // Formatted before locking to keep the lock short, so lines from different threads can land
  // slightly out of time order.
  std::string line = fmt::format("{}[{}.{}][{}]: {}", TimePrefix(), ProcessIdOnce(),
                                 platform::GetCurrentThreadId(), CallSiteName(function), message);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again under the lock: a line racing with Stop must not land after the end banner.
  if (!running_.load())
    return;
  queue_.push_back(std::move(line));
  cv_.notify_one();
}

void Logger::WriteRaw(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_.load())
    return;
  queue_.push_back(std::move(text));
  cv_.notify_one();
}

void Logger::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return !queue_.empty() || !running_.load(); });
    std::deque<std::string> batch;
    batch.swap(queue_);
    // Read under the same lock as the swap: once it is true, no producer can add more, and this
    // batch is the last.
    bool stop = !running_.load();
    // The disk is written with the mutex released, so callers can go on queueing meanwhile.
    lock.unlock();
    for (const std::string& line : batch) {
      file_ << line << '\n';
      file_.flush();
    }
    lock.lock();
    if (stop && queue_.empty())
      return;
  }
}

}  // namespace base
