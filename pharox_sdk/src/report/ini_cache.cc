#include "pharox_sdk/src/report/ini_cache.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "pharox_sdk/src/report/ini_cache_internal.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace pharox {

namespace {

namespace fs = std::filesystem;

// Lines may end with "\r" when the file was edited on Windows.
constexpr std::string_view kIniBlanks = " \t\r";

bool SameName(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoreCaseAscii(a, b);
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The section name of a "[name]" line; nullopt-like false for other lines.
bool SectionName(const std::string& line, std::string* name) {
  const std::string trimmed(platform::TrimString(line, kIniBlanks));
  if (trimmed.size() < 2 || trimmed.front() != '[')
    return false;
  const size_t close = trimmed.find(']');
  if (close == std::string::npos)
    return false;
  *name = platform::TrimString(std::string_view(trimmed).substr(1, close - 1), kIniBlanks);
  return true;
}

bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos)
    return false;
  *key = platform::TrimString(std::string_view(line).substr(0, eq), kIniBlanks);
  if (value)
    *value = platform::TrimString(std::string_view(line).substr(eq + 1), kIniBlanks);
  return !key->empty();
}

// strcasecmp's order: ASCII letters compare as lower case, other bytes as themselves.
unsigned char FoldAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

std::string ReadIniValue(const std::wstring& file,
                         const std::string& section,
                         const std::string& key,
                         size_t max_chars) {
  auto host = platform::ToHostPath(file);
  return host ? ReadIniHostValue(*host, section, key, max_chars) : std::string();
}

bool WriteIniValues(const std::wstring& file,
                    const std::string& section,
                    const std::map<std::string, std::string>& values) {
  auto host = platform::ToHostPath(file);
  return host && WriteIniHostValues(*host, section, values);
}

std::string ReadIniHostValue(const fs::path& host,
                             const std::string& section,
                             const std::string& key,
                             size_t max_chars) {
  bool in_section = false;
  for (const std::string& line : ReadLines(host)) {
    std::string name;
    if (SectionName(line, &name)) {
      in_section = SameName(name, section);
      continue;
    }
    std::string line_key, value;
    if (in_section && KeyOf(line, &line_key, &value) && SameName(line_key, key)) {
      if (value.size() > max_chars)
        value.resize(max_chars);
      return value;
    }
  }
  return std::string();
}

bool WriteIniHostValues(const fs::path& host,
                        const std::string& section,
                        const std::map<std::string, std::string>& values) {
  std::vector<std::string> lines = ReadLines(host);
  std::map<std::string, std::string> left = values;
  // Index after the last line of the section, where new keys go.
  size_t insert_at = lines.size();
  bool found = false;
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (SectionName(lines[i], &name)) {
      if (in_section)
        break;
      in_section = SameName(name, section);
      if (in_section) {
        found = true;
        insert_at = i + 1;
      }
      continue;
    }
    if (!in_section)
      continue;
    if (!platform::TrimString(lines[i], kIniBlanks).empty())
      insert_at = i + 1;
    std::string key;
    if (!KeyOf(lines[i], &key, nullptr))
      continue;
    for (auto it = left.begin(); it != left.end(); ++it) {
      if (SameName(it->first, key)) {
        lines[i] = key + "=" + it->second;
        left.erase(it);
        break;
      }
    }
  }
  std::vector<std::string> added;
  if (!found)
    added.push_back("[" + section + "]");
  for (const auto& [key, value] : left)
    added.push_back(key + "=" + value);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), added.begin(), added.end());
  std::string content;
  for (const std::string& line : lines)
    content += line + "\r\n";
  return RewriteFile(host, content);
}

bool IniCache::NoCase::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return FoldAscii(x) < FoldAscii(y); });
}

IniCache& IniCache::Instance() {
  static IniCache cache;
  return cache;
}

IniCache::Entry& IniCache::Lookup(const std::wstring& file,
                                  const std::string& section,
                                  const std::string& key) {
  auto [file_it, inserted] = files_.try_emplace(file);
  File& cached_file = file_it->second;
  // The prefix does not move while the process runs: resolve the host path once.
  if (inserted)
    cached_file.host = platform::ToHostPath(file);
  Section& cached_section = cached_file.sections[section];
  auto it = cached_section.find(key);
  if (it != cached_section.end())
    return it->second;
  Entry entry;
  if (cached_file.host)
    entry.value = ReadIniHostValue(*cached_file.host, section, key);
  return cached_section.emplace(key, std::move(entry)).first->second;
}

std::string IniCache::Read(const std::wstring& file,
                           const std::string& section,
                           const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Lookup(file, section, key).value;
}

void IniCache::Write(const std::wstring& file,
                     const std::string& section,
                     const std::string& key,
                     const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = Lookup(file, section, key);
  entry.value = value;
  entry.dirty = true;
}

bool IniCache::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  return FlushLocked();
}

bool IniCache::FlushLocked() {
  bool ok = true;
  for (const auto& [file, cached_file] : files_) {
    for (const auto& [section, keys] : cached_file.sections) {
      std::map<std::string, std::string> values;
      for (const auto& [key, entry] : keys) {
        if (entry.dirty)
          values[key] = entry.value;
      }
      if (values.empty())
        continue;
      if (!cached_file.host || !WriteIniHostValues(*cached_file.host, section, values))
        ok = false;
    }
  }
  return ok;
}

uint64_t IniCache::Increment(const std::wstring& file,
                             const std::string& section,
                             const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = Lookup(file, section, key);
  uint64_t value = 0;
  const std::string& text = entry.value;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    value = 0;
  ++value;
  entry.value = std::to_string(value);
  entry.dirty = true;
  FlushLocked();
  return value;
}

void IniCache::ClearForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.clear();
}

}  // namespace pharox
