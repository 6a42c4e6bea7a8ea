/*
 * Gives the demo programs their Windows groundwork: UTF-8 console output, paths, machine-wide
 * registry values, file and tree copying, and command line quoting. Functions returning DWORD give
 * 0 for success or a Windows error code, which ErrorText turns into a message. Registry access
 * goes through the Key holder and the one view in kView, so what is written is found again by the
 * readers. CopyTree builds on CreateDirectories, JoinPath and CopyFileReplacing and passes their
 * first error up.
 */
#include "tools/demo_product/win/demo_common.h"

#include <cstdio>
#include <string>
#include <vector>

namespace demo {

namespace {

// Added to each open or create, so that a 32-bit process is not redirected to the 32-bit half of
// HKLM\Software and sees the same keys as a 64-bit one.
constexpr REGSAM kView = KEY_WOW64_64KEY;

std::string ToUtf8(std::wstring_view text) {
  if (text.empty())
    return {};
  // The length is passed explicitly because a view need not end in a zero; n therefore counts no
  // terminator, unlike a call with -1.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::wstring FromUtf8(std::string_view text) {
  if (text.empty())
    return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

void WriteLine(FILE* stream, std::wstring_view line) {
  const std::string bytes = ToUtf8(line) + "\n";
  fwrite(bytes.data(), 1, bytes.size(), stream);
  // Flushed per line, so that a program reading through a pipe sees the line at once and not when
  // the buffer fills.
  fflush(stream);
}

// Owns one registry handle and closes it on every return path. Copying is off because two owners
// would close the same handle twice.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_)
      RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For an empty Key only: the API overwrites the handle, and one already held would never be
  // closed.
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Opens the key if it exists, otherwise creates it with its missing parents. The handle may only
// set values, not read them.
DWORD CreateMachineKey(const wchar_t* key, Key* out) {
  return static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0,
                                            KEY_SET_VALUE | kView, nullptr, out->out(), nullptr));
}

}  // namespace

void PrintOut(std::wstring_view line) {
  WriteLine(stdout, line);
}

void PrintError(std::wstring_view line) {
  WriteLine(stderr, line);
}

std::wstring ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence the pointer to a pointer and the LocalFree below.
  // IGNORE_INSERTS keeps placeholders such as %1 in a message from being filled from arguments
  // that are not given.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer)
    LocalFree(buffer);
  // System messages end in a full stop and a line break, which would split the text from the
  // number appended below: code 5 reads like "Access is denied (5)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return (text.empty() ? L"error" : text) + L" (" + std::to_wstring(error) + L")";
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      return {};
    // A result as long as the buffer means the path was cut off, so the buffer doubles, 260 to 520
    // and on, until the path and its zero fit.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring ModuleDir() {
  std::wstring path = ModulePath();
  const size_t slash = path.find_last_of(L"\\/");
  // The separator is dropped, so "C:\demo\a.exe" gives "C:\demo". If the module path could not be
  // read, the result is ".", the current folder.
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// Leaves exactly one backslash at the joint: "C:\" and "\a" give "C:\a". An empty dir gives "\a",
// which is rooted, not relative.
std::wstring JoinPath(std::wstring_view dir, std::wstring_view name) {
  std::wstring out(dir);
  while (!out.empty() && (out.back() == L'\\' || out.back() == L'/'))
    out.pop_back();
  size_t start = 0;
  while (start < name.size() && (name[start] == L'\\' || name[start] == L'/'))
    ++start;
  out += L'\\';
  out += name.substr(start);
  return out;
}

bool IsDirectory(const std::wstring& path) {
  // A path that is missing or cannot be queried is neither a directory nor a file, so false from
  // one test does not imply the other.
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes missing parents first, by recursion: for "C:\a\b" the last slash is at 4, so "C:\a" is
// handled first; there the slash is at 2 and the recursion ends.
DWORD CreateDirectories(const std::wstring& path) {
  std::wstring p = path;
  // Stops at three characters so that "C:\" keeps its slash; "C:" alone would mean the current
  // folder on that drive.
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/'))
    p.pop_back();
  if (IsDirectory(p))
    return 0;
  const size_t slash = p.find_last_of(L"\\/");
  // Down to the drive ("C:") or a share root, which exist or not of their own.
  if (slash != std::wstring::npos && slash > 2) {
    if (const DWORD e = CreateDirectories(p.substr(0, slash)))
      return e;
  }
  if (CreateDirectoryW(p.c_str(), nullptr))
    return 0;
  const DWORD e = GetLastError();
  // Made meanwhile by someone else is fine; a file of that name is not.
  return e == ERROR_ALREADY_EXISTS && IsDirectory(p) ? 0 : (e ? e : ERROR_GEN_FAILURE);
}

// Gives the first line without byte order mark, spaces or tabs at its ends: "  1.2 \r\nx" gives
// "1.2". An empty file or a blank first line is ERROR_INVALID_DATA, and on any error *line is left
// as it was.
DWORD ReadFirstLine(const std::wstring& file, std::wstring* line) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError();
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  DWORD error = 0;
  // A VERSION file is a few bytes; anything beyond the first buffer is not a version line.
  if (!ReadFile(h, buffer, sizeof(buffer), &got, nullptr))
    error = GetLastError();
  CloseHandle(h);
  if (error)
    return error;
  bytes.assign(buffer, got);
  // The mark has to go before the trimming, which would otherwise stop at it and leave it in the
  // value.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    bytes.erase(0, 3);
  const size_t end = bytes.find_first_of("\r\n");
  if (end != std::string::npos)
    bytes.resize(end);
  const size_t first = bytes.find_first_not_of(" \t");
  const size_t last = bytes.find_last_not_of(" \t");
  if (first == std::string::npos)
    return ERROR_INVALID_DATA;
  *line = FromUtf8(std::string_view(bytes).substr(first, last - first + 1));
  return 0;
}

DWORD ReadMachineString(const wchar_t* key, const wchar_t* name, std::wstring* value) {
  Key k;
  if (const LSTATUS e =
          RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | kView, k.out())) {
    return static_cast<DWORD>(e);
  }
  // REG_SZ, or REG_EXPAND_SZ expanded; the returned text always ends in its zero.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // First asks for the size, then reads. The value can change in between, so a read that no
    // longer fits starts over, four rounds at most.
    DWORD bytes = 0;
    LSTATUS e = RegGetValueW(k.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (e)
      return static_cast<DWORD>(e);
    // One character more than asked for: 10 bytes give 6 characters, so 12 bytes are offered to
    // the second call.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    e = RegGetValueW(k.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
    if (e == ERROR_MORE_DATA)
      continue;  // grew between the two calls
    if (e)
      return static_cast<DWORD>(e);
    *value = buffer.data();
    return 0;
  }
  return ERROR_MORE_DATA;
}

DWORD WriteMachineString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  Key k;
  if (const DWORD e = CreateMachineKey(key, &k))
    return e;
  // The size is in bytes and includes the terminating zero, as REG_SZ expects: "1.2" is stored as
  // 8 bytes.
  return static_cast<DWORD>(
      RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

DWORD WriteMachineDword(const wchar_t* key, const wchar_t* name, DWORD value) {
  Key k;
  if (const DWORD e = CreateMachineKey(key, &k))
    return e;
  return static_cast<DWORD>(RegSetValueExW(k.get(), name, 0, REG_DWORD,
                                           reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

// Deletes the key with everything below it. A key that is already gone counts as success, so it
// can be repeated; a name without a backslash is refused, so a key directly under HKLM cannot be
// deleted here.
DWORD DeleteMachineTree(const wchar_t* key) {
  // RegDeleteTreeW takes no view of its own: it works in the view of the parent handle.
  const std::wstring path(key);
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos)
    return ERROR_INVALID_PARAMETER;
  Key parent;
  LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.substr(0, slash).c_str(), 0,
                            KEY_ALL_ACCESS | kView, parent.out());
  if (e == ERROR_SUCCESS)
    e = RegDeleteTreeW(parent.get(), path.substr(slash + 1).c_str());
  return e == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(e);
}

std::wstring InstallPath() {
  std::wstring path;
  // Any read error, not just a missing value, leads to the default path, as does an empty value.
  if (ReadMachineString(kProductKey, L"InstallPath", &path) || path.empty())
    return kDefaultInstallPath;
  return path;
}

// A copy goes to a temporary name beside the destination first and then replaces it by a rename
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING): a failed or interrupted copy leaves the old file
// whole instead of a truncated one, and a destination in use (open without share-delete, a
// running program) makes the rename fail, which we report. CopyFileW straight onto the
// destination would also fail on a file in use, but could leave half a file behind otherwise.
DWORD CopyFileReplacing(const std::wstring& from, const std::wstring& to) {
  // The process id keeps two processes copying to the same destination from writing one temporary
  // file.
  const std::wstring temp = to + L".setup-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  if (!CopyFileW(from.c_str(), temp.c_str(), FALSE)) {
    // Read before DeleteFileW, which can overwrite the last error.
    const DWORD e = GetLastError();
    DeleteFileW(temp.c_str());
    return e ? e : ERROR_GEN_FAILURE;
  }
  if (!MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = GetLastError();
    DeleteFileW(temp.c_str());
    return e ? e : ERROR_GEN_FAILURE;
  }
  return 0;
}

// Merges into an existing folder: files of the same name are replaced, others stay. It stops at
// the first error with *failed naming the path concerned, and what was copied until then remains.
DWORD CopyTree(const std::wstring& from, const std::wstring& to, std::wstring* failed) {
  if (const DWORD e = CreateDirectories(to)) {
    *failed = to;
    return e;
  }
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(JoinPath(from, L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    *failed = from;
    return GetLastError();
  }
  DWORD error = 0;
  do {
    const std::wstring name = data.cFileName;
    // Without this the recursion would enter the folder itself and its parent.
    if (name == L"." || name == L"..")
      continue;
    const std::wstring source = JoinPath(from, name);
    const std::wstring target = JoinPath(to, name);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = CopyTree(source, target, failed);
    } else if ((error = CopyFileReplacing(source, target))) {
      *failed = target;
    }
  } while (!error && FindNextFileW(find, &data));
  // With no copy error the loop ended because FindNextFileW returned false. Only
  // ERROR_NO_MORE_FILES means the listing was complete; anything else would pass off a partial
  // copy as a whole one.
  if (!error && GetLastError() != ERROR_NO_MORE_FILES) {
    error = GetLastError();
    *failed = from;
  }
  FindClose(find);
  return error;
}

// Quotes one argument so that the usual Windows parsing gives it back unchanged. Without blanks or
// quotes it stays as it is; an empty one becomes "" since it would vanish otherwise.
std::wstring QuoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      // Held back until the next character shows whether they must be doubled: \" becomes three
      // backslashes and the quote, while \n keeps its single one.
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote too.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace demo
