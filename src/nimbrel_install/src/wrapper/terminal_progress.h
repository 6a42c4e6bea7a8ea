#pragma once
// The silent run's progress on standard output: while downloading, one line with percent, bytes,
// speed and time left, redrawn in place on a terminal (plain lines, at most one a second,
// otherwise); any other stage ends that line first, so output of the setup programs starts on a
// line of its own.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace nimbrel {

// "  42.0%  12.3 MiB / 29.3 MiB  4.1 MiB/s  4 s left"; speed and time left when a speed is known.
std::string FormatDownloadLine(uint64_t done, uint64_t total, std::optional<double> bytes_per_s);

class TerminalProgress {
 public:
  using Clock = std::chrono::steady_clock;
  TerminalProgress(std::FILE* out, bool terminal);
  // Standard output, redrawn when it is a terminal.
  static TerminalProgress& ForStdout();

  // Bytes of the whole download so far; called from the downloader's threads.
  void Downloading(uint64_t done, uint64_t total, Clock::time_point now = Clock::now());
  // Ends an open line with a newline.
  void EndLine();

 private:
  std::mutex mutex_;
  std::FILE* out_;
  bool terminal_;
  bool line_open_ = false;
  std::optional<Clock::time_point> start_;
  std::optional<Clock::time_point> last_plain_;
};

}  // namespace nimbrel
