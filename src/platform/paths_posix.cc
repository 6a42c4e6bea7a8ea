/*
 * Maps Windows paths to host files and back through a table of drive letters and their root
 * folders. The table is built from the prefix and its drives.json, shared by both directions, and
 * rebuilt when the prefix or the file's presence or time changes. Going to the host, a path is
 * split into a letter and segments, and each segment is looked up on disk without regard to case.
 * Going back, the longest root that contains the path picks the letter. The file helpers below
 * convert first and then work on the host path, so a relative path or an unknown drive makes them
 * return false.
 */
#include "src/platform/paths.h"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "src/platform/drive_table.h"
#include "src/platform/paths_internal.h"
#include "src/platform/prefix.h"
#include "src/platform/scoped_fd.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace internal {

// Callers share one read-only table. A reload publishes a new table instead of changing the old
// one, so a caller still holding the old one can go on using it without the lock.
std::shared_ptr<const DriveTable> LoadDriveTable() {
  static std::mutex mutex;
  static fs::path cached_prefix;
  static fs::file_time_type cached_mtime;
  static bool cached_had_file = false;
  static std::shared_ptr<const DriveTable> cached;

  fs::path prefix = PrefixDir();
  fs::path file = prefix / "drives.json";
  std::error_code ec;
  bool has_file = fs::exists(file, ec);
  // The time is taken before the content is read. An edit in between leaves the older time in the
  // cache, so the next call sees a difference and reads the file again.
  fs::file_time_type mtime = has_file ? fs::last_write_time(file, ec) : fs::file_time_type{};

  std::lock_guard<std::mutex> lock(mutex);
  // The prefix is part of the key because it follows the environment, which can change within one
  // process. A deleted drives.json is noticed too, through the presence flag.
  if (cached && cached_prefix == prefix && cached_had_file == has_file && cached_mtime == mtime) {
    return cached;
  }
  auto table = std::make_shared<DriveTable>();
  // The built-in roots go in first, so an entry for C or Z in the file replaces them.
  table->roots[L'C'] = prefix / "drive_c";
  table->roots[L'Z'] = "/";
  if (has_file) {
    // A broken description leaves the built-in drives; parsing it must not throw.
    const nlohmann::json j = nlohmann::json::parse(ReadFileToString(file).value_or(""), nullptr,
                                                   /*allow_exceptions=*/false);
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        std::wstring key = Utf8ToWide(it.key());
        // Only one-character keys count: "d" and "D" both mean drive D, while "D:" is skipped.
        if (key.size() != 1)
          continue;
        wchar_t letter = FoldCase(key)[0];
        if (letter < L'A' || letter > L'Z' || !it->is_object())
          continue;
        // Properties are kept even when the entry has no usable path. Such a letter gets no root
        // from the file, so unless it is C or Z, ToHostPath treats it as unknown.
        table->properties[letter] = *it;
        if (it->contains("path") && (*it)["path"].is_string()) {
          fs::path p = (*it)["path"].get<std::string>();
          if (p.is_relative())
            p = prefix / p;
          table->roots[letter] = p;
        }
      }
    }
  }
  cached = table;
  cached_prefix = prefix;
  cached_mtime = mtime;
  cached_had_file = has_file;
  return cached;
}

}  // namespace internal

namespace {

// Windows names are case-insensitive: reuse an existing entry that differs only in case.
fs::path ResolveSegment(const fs::path& dir, const std::wstring& segment) {
  std::string name = WideToUtf8(segment);
  fs::path exact = dir / name;
  std::error_code ec;
  // The link itself is checked, not its target, so a dangling symbolic link still counts as an
  // existing entry. The exact spelling wins over a match that differs in case.
  if (fs::exists(fs::symlink_status(exact, ec)))
    return exact;
  std::wstring folded = FoldCase(segment);
  // A folder that is missing or cannot be listed sets ec and skips the loop. The name then comes
  // back as given, which lets callers form paths for files they are about to create.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    if (FoldCase(Utf8ToWide(candidate)) == folded)
      return dir / candidate;
  }
  return exact;
}

}  // namespace

std::optional<fs::path> ToHostPath(std::wstring_view windows_path) {
  wchar_t letter = 0;
  std::vector<std::wstring> segments;
  if (!internal::ParseAbsolute(windows_path, &letter, &segments))
    return std::nullopt;
  auto table = internal::LoadDriveTable();
  auto it = table->roots.find(letter);
  if (it == table->roots.end())
    return std::nullopt;
  fs::path host = it->second;
  // Each segment is searched in the folder found for the one before, so the order matters:
  // "C:\PROGRAM FILES\x" first finds "Program Files" and then looks for x in there.
  for (const std::wstring& seg : segments)
    host = ResolveSegment(host, seg);
  return host;
}

std::wstring ToWindowsPath(const fs::path& host_path) {
  std::error_code ec;
  // Symbolic links are resolved here and in each root below, so the text comparison works on the
  // same form of both.
  fs::path abs = fs::weakly_canonical(fs::absolute(host_path, ec), ec);
  if (ec)
    abs = fs::absolute(host_path).lexically_normal();
  auto table = internal::LoadDriveTable();
  wchar_t best_letter = L'Z';
  fs::path best_root = "/";
  size_t best_len = 0;
  for (const auto& [letter, root] : table->roots) {
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec)
      r = root.lexically_normal();
    std::string rs = r.string();
    // Trailing slashes would break the boundary test below and count towards the length. The host
    // root "/" keeps its only one.
    while (rs.size() > 1 && rs.back() == '/')
      rs.pop_back();
    std::string as = abs.string();
    // The match has to end at a folder boundary: root /data/d holds /data/d/x but not /data/disk.
    bool inside = as == rs || (as.rfind(rs, 0) == 0 && (rs == "/" || as[rs.size()] == '/'));
    if (inside && rs.size() > best_len) {
      best_len = rs.size();
      best_letter = letter;
      best_root = r;
    }
  }
  fs::path rel = abs.lexically_relative(best_root);
  std::wstring out;
  out.push_back(best_letter);
  out += L":\\";
  // The relative path is "." when the host path is the drive's root itself, and the result then
  // stays at "C:\".
  if (rel != ".") {
    std::wstring r = Utf8ToWide(rel.string());
    for (wchar_t& c : r) {
      if (c == L'/')
        c = L'\\';
    }
    out += r;
  }
  return out;
}

std::wstring GetKnownFolderPath(KnownFolder folder) {
  std::wstring user = Utf8ToWide(PrefixUserName());
  std::wstring home = L"C:\\Users\\" + user;
  std::wstring path;
  switch (folder) {
    case KnownFolder::kProgramFiles:
      path = L"C:\\Program Files";
      break;
    case KnownFolder::kRoamingAppData:
      path = home + L"\\AppData\\Roaming";
      break;
    case KnownFolder::kTemp:
      path = home + L"\\AppData\\Local\\Temp";
      break;
    case KnownFolder::kDesktop:
      path = home + L"\\Desktop";
      break;
    case KnownFolder::kCommonPrograms:
      path = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
      break;
  }
  // The folders are all on C:, so they are made under the prefix unless drives.json gives C
  // another root.
  CreateDirectoryTree(path);
  return path;
}

fs::path GetModuleHostPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::wstring GetModuleFileNameW() {
  fs::path p = GetModuleHostPath();
  return p.empty() ? std::wstring() : ToWindowsPath(p);
}

bool PathExists(std::wstring_view path) {
  auto host = ToHostPath(path);
  std::error_code ec;
  return host && fs::exists(*host, ec);
}

bool IsDirectory(std::wstring_view path) {
  auto host = ToHostPath(path);
  std::error_code ec;
  return host && fs::is_directory(*host, ec);
}

bool CreateDirectoryTree(std::wstring_view path) {
  auto host = ToHostPath(path);
  if (!host)
    return false;
  std::error_code ec;
  fs::create_directories(*host, ec);
  // create_directories returns false for a folder that was already there, so success is judged by
  // whether the folder exists afterwards.
  return fs::is_directory(*host, ec);
}

bool RemoveTree(std::wstring_view path) {
  auto host = ToHostPath(path);
  if (!host)
    return false;
  std::error_code ec;
  fs::remove_all(*host, ec);
  // A tree that does not exist is no error for remove_all, so removing it again still returns
  // true.
  return !ec;
}

bool RemoveFileW(std::wstring_view path) {
  auto host = ToHostPath(path);
  if (!host)
    return false;
  std::error_code ec;
  // For a missing file remove returns false without setting ec, so unlike RemoveTree this reports
  // false.
  return fs::remove(*host, ec) && !ec;
}

}  // namespace platform
