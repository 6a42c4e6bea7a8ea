#pragma once
// Tests: journal files written by systemd-journal-remote from entries in the journal export
// format, so the event log export reads a real journal.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

struct JournalEntry {
  std::chrono::system_clock::time_point time;
  std::vector<std::pair<std::string, std::string>> fields;  // MESSAGE, _TRANSPORT, ...
};

inline constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";

// Writes <dir>/<file> with the entries; false when the tool failed. The reader opens
// "system.journal" for the machine's entries and "user-<uid>.journal" for a user's.
inline bool WriteJournal(const std::filesystem::path& dir,
                         const std::vector<JournalEntry>& entries,
                         const std::string& file = "system.journal") {
  std::filesystem::create_directories(dir);
  std::string command =
      std::string(kJournalRemote) + " -o '" + (dir / file).string() + "' - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe)
    return false;
  for (const JournalEntry& e : entries) {
    auto usec =
        std::chrono::duration_cast<std::chrono::microseconds>(e.time.time_since_epoch()).count();
    std::string text = "__REALTIME_TIMESTAMP=" + std::to_string(usec) + "\n";
    for (const auto& [name, value] : e.fields) {
      bool binary = false;
      for (char c : value)
        binary = binary || (static_cast<unsigned char>(c) < 0x20 && c != '\t');
      if (!binary) {
        text += name + "=" + value + "\n";
        continue;
      }
      // The export format's binary field: name, line feed, 64-bit little-endian size, data.
      text += name + "\n";
      uint64_t size = value.size();
      for (int i = 0; i < 8; ++i)
        text += static_cast<char>((size >> (8 * i)) & 0xFF);
      text += value + "\n";
    }
    text += "\n";
    fwrite(text.data(), 1, text.size(), pipe);
  }
  return pclose(pipe) == 0;
}

}  // namespace platform::testing
