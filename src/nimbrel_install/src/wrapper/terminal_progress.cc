#include "src/nimbrel_install/src/wrapper/terminal_progress.h"

#include <fmt/format.h>

#include <cmath>

#include "src/platform/process.h"

namespace nimbrel {

namespace {

std::string Bytes(double n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // 1536 gives 1.5 KiB. The second condition stops at TiB, the last unit.
  while (n >= 1024 && unit + 1 < std::size(kUnits)) {
    n /= 1024;
    ++unit;
  }
  return unit == 0 ? fmt::format("{:.0f} B", n) : fmt::format("{:.1f} {}", n, kUnits[unit]);
}

}  // namespace

std::string FormatDownloadLine(uint64_t done, uint64_t total, std::optional<double> bytes_per_s) {
  const double percent =
      total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0.0;
  std::string line = fmt::format("  {:5.1f}%  {} / {}", percent, Bytes(static_cast<double>(done)),
                                 Bytes(static_cast<double>(total)));
  if (bytes_per_s && *bytes_per_s > 0 && std::isfinite(*bytes_per_s)) {
    // Unsigned subtraction would wrap if done passed total, so that counts as 0 s.
    const double left = done < total ? static_cast<double>(total - done) / *bytes_per_s : 0.0;
    line += fmt::format("  {}/s  {:.0f} s left", Bytes(*bytes_per_s), std::ceil(left));
  }
  return line;
}

TerminalProgress::TerminalProgress(std::FILE* out, bool terminal)
    : out_(out), terminal_(terminal) {}

TerminalProgress& TerminalProgress::ForStdout() {
  static TerminalProgress* progress =
      new TerminalProgress(stdout, platform::StandardOutputIsTerminal());
  return *progress;
}

void TerminalProgress::Downloading(uint64_t done, uint64_t total, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!start_)
    start_ = now;
  const double seconds = std::chrono::duration<double>(now - *start_).count();
  std::optional<double> speed;
  if (seconds > 0)
    speed = static_cast<double>(done) / seconds;
  const std::string line = FormatDownloadLine(done, total, speed);
  if (terminal_) {
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    line_open_ = true;
  } else {
    // The final line passes even within the second.
    if (last_plain_ && now - *last_plain_ < std::chrono::seconds(1) && done < total)
      return;
    last_plain_ = now;
    std::fprintf(out_, "%s\n", line.c_str());
  }
  std::fflush(out_);
}

void TerminalProgress::EndLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!line_open_)
    return;
  std::fputc('\n', out_);
  std::fflush(out_);
  line_open_ = false;
}

}  // namespace nimbrel
