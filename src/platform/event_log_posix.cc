#include "src/platform/event_log.h"

#include <systemd/sd-journal.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "src/platform/paths.h"
#include "src/platform/system_info_internal.h"

namespace platform {

namespace {

struct JournalCloser {
  void operator()(sd_journal* j) const { sd_journal_close(j); }
};
using Journal = std::unique_ptr<sd_journal, JournalCloser>;

std::optional<std::string> Field(sd_journal* j, const char* name) {
  const void* data = nullptr;
  size_t size = 0;
  if (sd_journal_get_data(j, name, &data, &size) < 0)
    return std::nullopt;
  std::string_view text(static_cast<const char*>(data), size);
  size_t eq = text.find('=');
  if (eq == std::string_view::npos)
    return std::nullopt;
  return std::string(text.substr(eq + 1));
}

bool IsSystemEntry(sd_journal* j) {
  std::optional<std::string> transport = Field(j, "_TRANSPORT");
  if (transport && (*transport == "kernel" || *transport == "audit" || *transport == "driver"))
    return true;
  std::optional<std::string> pid = Field(j, "_PID");
  return pid && *pid == "1";
}

std::string IsoTime(uint64_t usec) {
  time_t secs = static_cast<time_t>(usec / 1'000'000);
  struct tm tm_utc {};
  gmtime_r(&secs, &tm_utc);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm_utc);
  return fmt::format("{}.{:06}Z", buf, usec % 1'000'000);
}

nlohmann::json EntryJson(sd_journal* j, uint64_t usec) {
  nlohmann::json e = nlohmann::json::object();
  e["time"] = IsoTime(usec);
  if (auto p = Field(j, "PRIORITY"); p && p->size() == 1 && (*p)[0] >= '0' && (*p)[0] <= '7')
    e["priority"] = (*p)[0] - '0';
  std::optional<std::string> source = Field(j, "SYSLOG_IDENTIFIER");
  if (!source)
    source = Field(j, "_COMM");
  if (source)
    e["source"] = *source;
  if (auto pid = Field(j, "_PID")) {
    try {
      e["pid"] = std::stoll(*pid);
    } catch (const std::exception&) {
    }
  }
  std::optional<std::string> unit = Field(j, "_SYSTEMD_UNIT");
  if (!unit)
    unit = Field(j, "_SYSTEMD_USER_UNIT");
  if (unit)
    e["unit"] = *unit;
  e["message"] = Field(j, "MESSAGE").value_or("");
  return e;
}

Journal OpenJournal() {
  sd_journal* raw = nullptr;
  nlohmann::json system = system_info_internal::LoadSystemJson();
  int r;
  if (system.contains("journal_directory") && system["journal_directory"].is_string()) {
    const std::string dir = system["journal_directory"].get<std::string>();
    r = sd_journal_open_directory(&raw, dir.c_str(), 0);
  } else {
    r = sd_journal_open(&raw, SD_JOURNAL_LOCAL_ONLY);
  }
  if (r < 0)
    return nullptr;
  Journal j(raw);
  // An open journal without a single file is no journal at all (a container, a bad directory).
  uint64_t bytes = 0;
  if (sd_journal_get_usage(j.get(), &bytes) < 0 || bytes == 0)
    return nullptr;
  return j;
}

}  // namespace

uint32_t ExportEventLog(std::wstring_view channel,
                        std::chrono::milliseconds max_age,
                        std::wstring_view target_path) {
  bool want_system;
  if (channel == L"System")
    want_system = true;
  else if (channel == L"Application")
    want_system = false;
  else
    return kErrorEvtChannelNotFound;

  Journal j = OpenJournal();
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
  sd_journal_seek_realtime_usec(j.get(), since);
  while (sd_journal_next(j.get()) > 0) {
    uint64_t usec = 0;
    if (sd_journal_get_realtime_usec(j.get(), &usec) < 0 || usec < since)
      continue;
    if (IsSystemEntry(j.get()) != want_system)
      continue;
    out << EntryJson(j.get(), usec).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
  }
  out.flush();
  return out ? 0 : kErrorAccessDenied;
}

}  // namespace platform
