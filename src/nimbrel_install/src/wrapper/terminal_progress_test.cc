/*
 * Checks the exact text of a download line and what reaches the stream in both modes. Output runs
 * the given calls against a temporary file and returns its content; the tests pass their own
 * times, so speeds and pauses do not depend on the clock.
 */
#include "src/nimbrel_install/src/wrapper/terminal_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(TerminalProgressTest, LineShowsPercentBytesSpeedAndTimeLeft) {
  // In the third case 9 MiB remain at 1.5 MiB/s, which makes 6 s. A total of 0 gives 0.0% and no
  // division.
  struct Case {
    uint64_t done, total;
    std::optional<double> speed;
    const char* line;
  } cases[] = {
      {0, 0, std::nullopt, "    0.0%  0 B / 0 B"},
      {512, 2048, std::nullopt, "   25.0%  512 B / 2.0 KiB"},
      {3u << 20, 12u << 20, 1.5 * (1 << 20), "   25.0%  3.0 MiB / 12.0 MiB  1.5 MiB/s  6 s left"},
      {12u << 20, 12u << 20, 1.0 * (1 << 20), "  100.0%  12.0 MiB / 12.0 MiB  1.0 MiB/s  0 s left"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDownloadLine(c.done, c.total, c.speed), c.line);
}

std::string Output(bool terminal, const std::function<void(TerminalProgress&)>& steps) {
  std::FILE* f = std::tmpfile();
  {
    TerminalProgress progress(f, terminal);
    steps(progress);
  }
  // Back to the start, as the writes left the position at the end.
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;)
    out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

TEST(TerminalProgressTest, TerminalRedrawsOneLineAndEndsItBeforeOtherOutput) {
  const auto t0 = TerminalProgress::Clock::now();
  std::string out = Output(true, [&](TerminalProgress& p) {
    p.Downloading(0, 100, t0);
    p.Downloading(50, 100, t0 + 1s);
    p.EndLine();
    p.EndLine();  // nothing open: no empty line
  });
  EXPECT_EQ(out,
            "\r\033[K    0.0%  0 B / 100 B"
            "\r\033[K   50.0%  50 B / 100 B  50 B/s  1 s left\n");
}

TEST(TerminalProgressTest, PlainLinesAtMostOneASecondAndTheLast) {
  // After 2 s, 40 bytes make 20 B/s and the other 60 take 3 s. At 2.1 s, 100 bytes make 47.6,
  // shown as 48.
  const auto t0 = TerminalProgress::Clock::now();
  std::string out = Output(false, [&](TerminalProgress& p) {
    p.Downloading(0, 100, t0);
    p.Downloading(10, 100, t0 + 500ms);  // too soon
    p.Downloading(40, 100, t0 + 2s);
    p.Downloading(100, 100, t0 + 2100ms);  // the end always shows
    p.EndLine();
  });
  EXPECT_EQ(out,
            "    0.0%  0 B / 100 B\n"
            "   40.0%  40 B / 100 B  20 B/s  3 s left\n"
            "  100.0%  100 B / 100 B  48 B/s  0 s left\n");
}

}  // namespace
}  // namespace nimbrel
