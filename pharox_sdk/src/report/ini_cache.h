#pragma once
// The client's INI files (counters and the shared timestamp) behind one process-wide cache:
// file -> section -> key -> value. Reads of uncached keys go to the file once; writes stay in
// the cache until Flush writes them back.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pharox {

class IniCache {
 public:
  static IniCache& Instance();

  IniCache() = default;
  IniCache(const IniCache&) = delete;
  IniCache& operator=(const IniCache&) = delete;

  // `file` is a Windows path. A missing file, section or key reads as "".
  std::string Read(const std::wstring& file, const std::string& section, const std::string& key);
  void Write(const std::wstring& file,
             const std::string& section,
             const std::string& key,
             const std::string& value);
  // Writes every value written through the cache back to its file. Values that were only read
  // are left alone, so a file another program maintains is never overwritten with a stale copy.
  bool Flush();

  // Reads the key as a decimal counter (missing or unreadable: 0), adds 1, stores and flushes the
  // new value and returns it; one step under the cache lock, so two threads never get one value.
  uint64_t Increment(const std::wstring& file, const std::string& section, const std::string& key);

  void ClearForTesting();

 private:
  struct Entry {
    std::string value;
    bool dirty = false;
  };
  // Keys compare case-insensitively, as Windows profile functions do.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using Section = std::map<std::string, Entry, NoCase>;
  struct File {
    std::optional<std::filesystem::path> host;
    std::map<std::string, Section, NoCase> sections;
  };

  Entry& Lookup(const std::wstring& file, const std::string& section, const std::string& key);
  bool FlushLocked();

  std::mutex mutex_;
  std::map<std::wstring, File> files_;
};

// Profile-file access without the cache, in the manner of the Windows profile functions: section
// and key names case-insensitive, values trimmed, at most `max_chars` characters read.
std::string ReadIniValue(const std::wstring& file,
                         const std::string& section,
                         const std::string& key,
                         size_t max_chars = 259);
// Replaces the listed keys of one section, keeping the rest of the file; creates the file (and
// its folder) when missing. Lines are written with CR LF.
bool WriteIniValues(const std::wstring& file,
                    const std::string& section,
                    const std::map<std::string, std::string>& values);
// The same on host paths.
std::string ReadIniHostValue(const std::filesystem::path& host,
                             const std::string& section,
                             const std::string& key,
                             size_t max_chars = 259);
bool WriteIniHostValues(const std::filesystem::path& host,
                        const std::string& section,
                        const std::map<std::string, std::string>& values);

}  // namespace pharox
