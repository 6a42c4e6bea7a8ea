#pragma once
// The run's trace file: TEMP\Zedmont\Nimbrel\<base>.log, appended by one writer thread so that
// callers never wait for the disk.
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace base {

class Logger {
 public:
  static Logger& Instance();

  // Prepares the folder, opens the file in append mode, starts the writer and queues the start
  // banner. A second Start while running does nothing.
  void Start(std::string_view base_name);
  // Queues the end banner, drains the queue, joins the writer and closes the file.
  void Stop();
  bool running() const { return running_.load(std::memory_order_acquire); }
  std::filesystem::path path() const;

  template <typename... Args>
  void Write(const char* function, fmt::format_string<Args...> format, Args&&... args) {
    if (!running())
      return;
    WriteLine(function, fmt::format(format, std::forward<Args>(args)...));
  }
  void WriteLine(const char* function, std::string_view message);
  // Queues text without the record prefix.
  void WriteRaw(std::string text);

  // "[MM-DD HH:MM:SS.mmm] "
  static std::string TimePrefix();
  // "operator()" -> "operator ()", so lambdas read like the rest of the product's logs.
  static std::string_view CallSiteName(const char* function);

 private:
  Logger() = default;
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::atomic<bool> running_{false};
  std::ofstream file_;
  std::filesystem::path path_;
  std::thread writer_;
};

}  // namespace base

// NLOG("format {}", args...): one record line with the caller's function name.
#define NLOG(...) ::base::Logger::Instance().Write(__FUNCTION__, __VA_ARGS__)
