#include "src/platform/event_log.h"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/paths.h"
#include "src/platform/system_info_internal.h"

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

// journalctl leaves out the value of a field this long (name, "=" and value) unless --all.
constexpr size_t kJsonThreshold = 4096;

struct JournalCloser {
  void operator()(sd_journal* j) const { sd_journal_close(j); }
};
using Journal = std::unique_ptr<sd_journal, JournalCloser>;

// One UTF-8 code point at s[*i], advancing *i; nullopt when malformed.
std::optional<char32_t> NextCodePoint(std::string_view s, size_t* i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(*i);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || *i + len > s.size())
    return std::nullopt;
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80)
      return std::nullopt;
    cp = (cp << 6) | (byte(*i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  *i += len;
  return cp;
}

// journalctl's test for a field it may show as text: valid UTF-8 without control characters
// other than tab and line feed.
bool IsPrintableUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    std::optional<char32_t> cp = NextCodePoint(s, &i);
    if (!cp || (*cp < U' ' && *cp != U'\t' && *cp != U'\n') || (*cp >= 0x7F && *cp <= 0x9F))
      return false;
  }
  return true;
}

Json FieldValue(std::string_view name, std::string_view value) {
  if (name.size() + 1 + value.size() >= kJsonThreshold)
    return nullptr;
  if (IsPrintableUtf8(value))
    return std::string(value);
  Json bytes = Json::array();
  for (char c : value)
    bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

// The entry as one line of `journalctl -o json`.
std::string EntryLine(sd_journal* j) {
  Json e = Json::object();
  char* cursor = nullptr;
  if (sd_journal_get_cursor(j, &cursor) >= 0) {
    e["__CURSOR"] = cursor;
    free(cursor);
  }
  uint64_t realtime = 0;
  if (sd_journal_get_realtime_usec(j, &realtime) >= 0)
    e["__REALTIME_TIMESTAMP"] = std::to_string(realtime);
  uint64_t monotonic = 0;
  sd_id128_t boot_id;
  if (sd_journal_get_monotonic_usec(j, &monotonic, &boot_id) >= 0) {
    e["__MONOTONIC_TIMESTAMP"] = std::to_string(monotonic);
    char text[SD_ID128_STRING_MAX];
    e["_BOOT_ID"] = sd_id128_to_string(boot_id, text);
  }
  const void* data = nullptr;
  size_t size = 0;
  sd_journal_restart_data(j);
  while (sd_journal_enumerate_data(j, &data, &size) > 0) {
    std::string_view field(static_cast<const char*>(data), size);
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos)
      continue;
    const std::string name(field.substr(0, eq));
    if (name == "_BOOT_ID" && e.contains(name))
      continue;
    Json value = FieldValue(name, field.substr(eq + 1));
    auto it = e.find(name);
    if (it == e.end()) {
      e[name] = std::move(value);
    } else {
      // A repeated field: its values as one array, in order.
      if (!it->is_array() || it->size() == 0 || it->front().is_number())
        *it = Json::array({*it});
      it->push_back(std::move(value));
    }
  }
  return e.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The files of the channel's owner, narrowed by a match (an index look-up, so entries of others
// are never read).
Journal OpenChannel(bool system) {
  sd_journal* raw = nullptr;
  const int files = system ? SD_JOURNAL_SYSTEM : SD_JOURNAL_CURRENT_USER;
  nlohmann::json sys = system_info_internal::LoadSystemJson();
  int r;
  if (sys.contains("journal_directory") && sys["journal_directory"].is_string()) {
    const std::string dir = sys["journal_directory"].get<std::string>();
    r = sd_journal_open_directory(&raw, dir.c_str(), files);
  } else {
    r = sd_journal_open(&raw, SD_JOURNAL_LOCAL_ONLY | files);
  }
  if (r < 0)
    return nullptr;
  Journal j(raw);
  // An open journal without a single file is no journal at all (a container, a bad directory).
  uint64_t bytes = 0;
  if (sd_journal_get_usage(j.get(), &bytes) < 0 || bytes == 0)
    return nullptr;
  const std::string match =
      system ? std::string("_TRANSPORT=kernel") : fmt::format("_UID={}", getuid());
  if (sd_journal_add_match(j.get(), match.data(), match.size()) < 0)
    return nullptr;
  return j;
}

// Cursor of the oldest entry from `since` on such that it and everything newer fit max_bytes;
// nullopt when no entry fits.
std::optional<std::string> FirstEntryThatFits(sd_journal* j, uint64_t since, uint64_t max_bytes) {
  std::optional<std::string> first;
  uint64_t total = 0;
  sd_journal_seek_tail(j);
  while (sd_journal_previous(j) > 0) {
    uint64_t usec = 0;
    if (sd_journal_get_realtime_usec(j, &usec) < 0 || usec < since)
      break;
    total += EntryLine(j).size();
    if (total > max_bytes)
      break;
    char* cursor = nullptr;
    if (sd_journal_get_cursor(j, &cursor) < 0)
      break;
    first = cursor;
    free(cursor);
  }
  return first;
}

}  // namespace

uint32_t ExportEventLog(std::wstring_view channel,
                        std::chrono::milliseconds max_age,
                        std::wstring_view target_path,
                        uint64_t max_bytes) {
  bool system;
  if (channel == L"System")
    system = true;
  else if (channel == L"Application")
    system = false;
  else
    return kErrorEvtChannelNotFound;

  Journal j = OpenChannel(system);
  if (!j)
    return kErrorFileNotFound;
  std::optional<std::filesystem::path> target = ToHostPath(target_path);
  if (!target)
    return kErrorAccessDenied;
  std::ofstream out(*target, std::ios::binary | std::ios::trunc);
  if (!out)
    return kErrorAccessDenied;

  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto age = std::chrono::duration_cast<std::chrono::microseconds>(max_age).count();
  const uint64_t since = now > age ? static_cast<uint64_t>(now - age) : 0;
  // The newest entries are the ones that matter: find where the bounded tail begins, then write
  // it oldest first.
  std::optional<std::string> first = FirstEntryThatFits(j.get(), since, max_bytes);
  if (first && sd_journal_seek_cursor(j.get(), first->c_str()) >= 0) {
    uint64_t written = 0;
    while (sd_journal_next(j.get()) > 0) {
      const std::string line = EntryLine(j.get());
      // Entries that arrived since the tail was measured may not fit any more.
      if (written + line.size() > max_bytes)
        break;
      out << line;
      written += line.size();
    }
  }
  out.flush();
  return out ? 0 : kErrorAccessDenied;
}

}  // namespace platform
