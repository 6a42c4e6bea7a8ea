/*
 * Reads processor times, private memory and the executable path from /proc and converts them to
 * the units and meanings Windows uses. The Get functions fetch a text and the tick rate and hand
 * them to the Parse functions, which touch no files and can be fed fixed texts. A text that cannot
 * be read or parsed ends as nullopt, and an unknown image path as an empty string.
 */
#include "src/platform/process_times.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/platform/paths.h"

namespace platform {

namespace {

constexpr uint64_t kHundredNsPerSecond = 10'000'000;

// Copies until the end of the stream instead of asking for a size first, because files in /proc
// report a size of 0.
std::optional<std::string> ReadProcFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return out.str();
}

long TicksPerSecond() {
  long hz = sysconf(_SC_CLK_TCK);
  return hz > 0 ? hz : 100;
}

// The tick rate must be positive; the parsers reject other values before they call this. Example:
// 250 ticks at 100 per second give 2 * 10,000,000 plus 50 * 10,000,000 / 100, which is 25,000,000
// or 2.5 seconds.
uint64_t TicksTo100ns(uint64_t ticks, long ticks_per_second) {
  const auto hz = static_cast<uint64_t>(ticks_per_second);
  // Split so that a machine's uptime in ticks cannot overflow the product.
  return ticks / hz * kHundredNsPerSecond + ticks % hz * kHundredNsPerSecond / hz;
}

// Stops at the first word that is not wholly a decimal number and keeps what came before, so "12
// kB" yields just 12.
std::vector<uint64_t> ParseNumbers(std::string_view text) {
  std::vector<uint64_t> out;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size())
      break;
    out.push_back(v);
  }
  return out;
}

}  // namespace

std::optional<SystemTimes> ParseProcStat(std::string_view text, long ticks_per_second) {
  // "cpu  user nice system idle iowait irq softirq steal ..."
  if (ticks_per_second <= 0 || text.substr(0, 4) != "cpu ")
    return std::nullopt;
  std::string_view line = text.substr(4, text.find('\n') - 4);
  std::vector<uint64_t> v = ParseNumbers(line);
  if (v.size() < 4)
    return std::nullopt;
  // Columns missing after the fourth count as 0, and those from steal on are dropped.
  v.resize(7, 0);
  // Waiting for I/O counts as idle, and idle is added to kernel below. With "cpu  100 0 50 800 40
  // 5 5", idle is 840 ticks, kernel 50 + 5 + 5 + 840 = 900 and user 100.
  const uint64_t idle = v[3] + v[4];
  SystemTimes t;
  t.idle = TicksTo100ns(idle, ticks_per_second);
  t.kernel = TicksTo100ns(v[2] + v[5] + v[6] + idle, ticks_per_second);
  t.user = TicksTo100ns(v[0] + v[1], ticks_per_second);
  return t;
}

std::optional<ProcessTimes> ParseProcPidStat(std::string_view text, long ticks_per_second) {
  // The command name sits in parentheses and may itself hold ')' or blanks; utime and stime are
  // fields 14 and 15, the 12th and 13th after the name.
  size_t close = text.rfind(')');
  if (ticks_per_second <= 0 || close == std::string_view::npos)
    return std::nullopt;
  std::istringstream rest{std::string(text.substr(close + 1))};
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 1; i <= 13; ++i) {
    if (!(rest >> field))
      return std::nullopt;
    // The skipped fields are read as words only, since the first is the state letter and others
    // may be negative.
    if (i < 12)
      continue;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (ec != std::errc() || end != field.data() + field.size())
      return std::nullopt;
    (i == 12 ? utime : stime) = v;
  }
  // The struct holds kernel before user, the reverse of the order in the file.
  return ProcessTimes{TicksTo100ns(stime, ticks_per_second), TicksTo100ns(utime, ticks_per_second)};
}

std::optional<uint64_t> ParseSmapsRollup(std::string_view text) {
  uint64_t kib = 0;
  bool found = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    for (std::string_view key : {"Private_Clean:", "Private_Dirty:"}) {
      if (line.substr(0, key.size()) != key)
        continue;
      std::vector<uint64_t> v = ParseNumbers(line.substr(key.size()));
      if (v.empty())
        return std::nullopt;
      kib += v[0];
      found = true;
    }
  }
  // Tells a text without either key from a process whose private pages add up to 0.
  if (!found)
    return std::nullopt;
  return kib * 1024;
}

std::optional<SystemTimes> GetSystemTimes() {
  std::optional<std::string> text = ReadProcFile("/proc/stat");
  return text ? ParseProcStat(*text, TicksPerSecond()) : std::nullopt;
}

std::optional<ProcessTimes> GetProcessTimes(uint32_t pid) {
  if (pid == 0)
    return std::nullopt;
  std::optional<std::string> text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  return text ? ParseProcPidStat(*text, TicksPerSecond()) : std::nullopt;
}

std::optional<uint64_t> GetProcessPrivateBytes(uint32_t pid) {
  if (pid == 0)
    return std::nullopt;
  std::optional<std::string> text = ReadProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
  return text ? ParseSmapsRollup(*text) : std::nullopt;
}

std::wstring GetProcessImagePath(uint32_t pid) {
  if (pid == 0)
    return L"";
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0)
    return L"";
  // readlink adds no terminating NUL, so the length has to come from its result. The kernel
  // appends " (deleted)" once the executable has been unlinked; that suffix is cut off to get the
  // path back.
  std::string target(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (target.size() > deleted.size() &&
      target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
    target.resize(target.size() - deleted.size());
  return ToWindowsPath(target);
}

}  // namespace platform
