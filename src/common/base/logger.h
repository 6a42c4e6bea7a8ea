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
#include <type_traits>

namespace base {

// A text argument of a log line. Texts often come from outside (servers, peers, files, the
// command line); a newline or another control character in one must not start a forged line,
// so those are written as escapes (\n, \r, \xNN); tabs stay. Other bytes are kept as they are.
struct LogText {
  std::string_view text;
};
std::string EscapeLogText(std::string_view text);

namespace logger_internal {
template <typename T>
decltype(auto) Escaped(T&& arg) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const Plain&, std::string_view> &&
                !std::is_same_v<Plain, std::nullptr_t>) {
    return LogText{std::string_view(arg)};
  } else {
    return std::forward<T>(arg);
  }
}
}  // namespace logger_internal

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
    // The template was checked against the real argument types at the call site.
    WriteLine(function, fmt::format(fmt::runtime(fmt::string_view(format)),
                                    logger_internal::Escaped(std::forward<Args>(args))...));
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

template <>
struct fmt::formatter<base::LogText> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const base::LogText& t, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(base::EscapeLogText(t.text), ctx);
  }
};

// NLOG("format {}", args...): one record line with the caller's function name.
#define NLOG(...) ::base::Logger::Instance().Write(__FUNCTION__, __VA_ARGS__)
