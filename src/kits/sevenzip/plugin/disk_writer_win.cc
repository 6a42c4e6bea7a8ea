// The writer on Win32. Paths are built as "\\?\" strings from the output folder down, but every
// folder on the way is opened without following reparse points, checked to be a plain folder and
// held open without delete sharing while entries are written into it, so it can be neither
// replaced by a link nor renamed away in between. Files are created with CREATE_NEW, which never
// opens what is already there (a link included).
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "src/kits/sevenzip/plugin/disk_writer.h"

namespace sevenzip::plugin {
namespace {

// FileDispositionInfoEx (Windows 10 1709), which the headers only name for later API levels.
const auto kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(FileIdExtdDirectoryRestartInfo + 1);
// Seconds between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;

// Several Win32 codes fold into one errno: a sharing violation and a denied access both become
// EACCES, and a code not listed becomes EIO. The exact number is not lost, since Win32() also puts
// it in the message text.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return EINVAL;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// Returns the system's text for `error` as UTF-8, followed by the number. FormatMessageW allocates
// the text itself, so it has to be given back with LocalFree. When the system has no text for the
// code, `n` is 0 and the result is just " (error N)".
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    // Called once without a buffer to learn the byte count, then again to fill a string of that
    // size. The length is passed as `n`, so no terminator is counted or written.
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(std::max(size, 0)));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
    // System messages usually end with a line break, which would split the single-line error that
    // Win32() builds.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
  }
  if (text)
    LocalFree(text);
  return out + " (error " + std::to_string(error) + ")";
}

SzError Win32(DWORD error, const std::string& what, const std::string& path) {
  return SzError::Fail(ErrnoOf(error), what + " '" + path + "': " + SystemMessage(error));
}

// Converts in two passes, measuring and then filling. MB_ERR_INVALID_CHARS makes malformed bytes
// fail with EILSEQ; without it they would turn into replacement characters, and two different
// names could become the same one.
SzError Wide(const std::string& utf8, std::wstring* out) {
  out->clear();
  // MultiByteToWideChar treats a length of 0 as an error, so an empty string is answered here; it
  // would otherwise be reported as bad UTF-8.
  if (utf8.empty())
    return SzError::Ok();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0)
    return SzError::Fail(EILSEQ, "name is not UTF-8: '" + utf8 + "'");
  out->resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out->data(), n);
  return SzError::Ok();
}

// "\\?\" form of a full path, so that long paths work and nothing is rewritten on the way.
std::wstring ExtendedPath(const std::wstring& full) {
  // Tested first because this prefix also begins with the two backslashes of a network path and
  // would otherwise be extended a second time.
  if (full.rfind(L"\\\\?\\", 0) == 0)
    return full;
  // "\\server\share" becomes "\\?\UNC\server\share": the leading backslashes are cut and the UNC
  // form takes their place. A drive path such as "C:\out" falls through and becomes "\\?\C:\out".
  if (full.rfind(L"\\\\", 0) == 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Opens what is at `path` itself (a link is not followed) for `access`.
HANDLE OpenNoFollow(const std::wstring& path, DWORD access, DWORD share) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all;
  // FILE_FLAG_OPEN_REPARSE_POINT makes it open the link instead of its target.
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

FILETIME FileTimeOf(const timespec& t) {
  // FILETIME counts units of 100 ns from 1601. For 1.5 s after the 1970 epoch this gives (1 +
  // 11644473600) * 10000000 + 5000000 = 116444736015000000. Times before 1601 come out negative
  // and are clamped to 0, since the result is stored unsigned.
  int64_t ticks = (static_cast<int64_t>(t.tv_sec) + kEpochDelta) * 10000000LL + t.tv_nsec / 100;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(std::max<int64_t>(ticks, 0));
  FILETIME ft;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  return ft;
}

// Deletes the entry at `path` itself through a handle: a link goes, not its target; a read-only
// file loses the attribute first. A real folder goes only when `folders` allows it and it is
// empty; otherwise ERROR_DIRECTORY.
DWORD DeleteEntry(const std::wstring& path, bool folders) {
  HANDLE h = OpenNoFollow(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError();
  // Closes the handle on each return below. The return value is computed before this destructor
  // runs, so CloseHandle cannot disturb the code read by GetLastError().
  UniqueHandle owner(h);
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)))
    return GetLastError();
  // A junction or a link to a folder carries both the directory and the reparse attribute. It
  // counts as a link here, so it can be deleted even when `folders` is false.
  bool folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (folder && !folders)
    return ERROR_DIRECTORY;
  if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
    // Where the system can, delete without touching the attribute; clearing it would also
    // change every other name of the file (a hard link to a file outside the folder).
    FILE_DISPOSITION_INFO_EX dispose_ex{};
    dispose_ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                       FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    // Fails on systems or file systems without this information class; the code then falls back to
    // clearing the attribute.
    if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &dispose_ex, sizeof(dispose_ex)))
      return ERROR_SUCCESS;
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard)))
      return GetLastError();
    // The attribute belongs to the file, not to one of its names, so with a second hard link the
    // fallback is refused instead of altering a file that is also reachable elsewhere.
    if (standard.NumberOfLinks > 1)
      return ERROR_ACCESS_DENIED;
    FILE_BASIC_INFO clear{};
    clear.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    // In FILE_BASIC_INFO a zero field means "leave as it is". A file whose one attribute was
    // read-only would yield 0 and stay read-only, so FILE_ATTRIBUTE_NORMAL stands for "none". The
    // zero time fields keep the file's times for the same reason.
    if (clear.FileAttributes == 0)
      clear.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // The result is not checked: if the attribute is still set, the delete request below fails and
    // reports it.
    SetFileInformationByHandle(h, FileBasicInfo, &clear, sizeof(clear));
  }
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  // This marks the entry for deletion; it goes away once its handles are closed, `owner` included.
  // A folder that still has entries is refused here, which is what lets RemoveCreated() try
  // folders without looking inside them.
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof(dispose)))
    return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null. Folding the two into null leaves
// one empty state for the destructor and the assignment to test.
UniqueHandle::UniqueHandle(void* handle)
    : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

UniqueHandle::~UniqueHandle() {
  if (handle_)
    CloseHandle(handle_);
}

// Closes the handle held so far before taking the new one, so assigning an empty UniqueHandle is
// how the writer closes something early. Without the self-assignment test, the handle would be
// closed and then kept.
UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) {
    if (handle_)
      CloseHandle(handle_);
    handle_ = other.Release();
  }
  return *this;
}

// Gives up ownership: the caller has to close the result. EndFile() uses this to see what
// CloseHandle returns, which the destructor ignores.
void* UniqueHandle::Release() {
  void* h = handle_;
  handle_ = nullptr;
  return h;
}

// Locked because a writer and its forks share one CreatedEntries and may create entries from
// different threads. Symbolic links are recorded here too, as they are deleted like files.
void CreatedEntries::AddFile(const EntryPath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back(path);
}

void CreatedEntries::AddFolder(const EntryPath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.push_back(path);
}

// Resolves the output folder to a full path, notes which folders on the way are missing, creates
// them, and keeps a handle on the last one. `*writer` is set only on success.
SzError DiskWriter::Open(const std::string& out_dir, std::unique_ptr<DiskWriter>* writer) {
  std::wstring wide;
  SzError err = Wide(out_dir, &wide);
  if (!err.ok())
    return err;
  if (wide.empty())
    return SzError::Fail(EINVAL, "empty output folder");
  // With no buffer, the return value is the size needed including the terminator; the second call
  // returns the length without it. For "C:\out" that is 7 and then 6, hence the resize to `n`
  // further down.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n ? GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) : 0;
  if (n == 0)
    return Win32(GetLastError(), "cannot use folder", out_dir);
  full.resize(n);
  // The floor of 3 characters keeps the separator of a drive root: "C:\out\" loses its last
  // character, but "C:\" stays, since "C:" alone would mean the current folder of that drive.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
    full.pop_back();

  // Collected before anything is created, as afterwards new folders could not be told from old
  // ones. Inserting at the front puts the outermost first: if "C:\a" exists and "C:\a\b\c" is
  // asked for, the list becomes "C:\a\b", "C:\a\b\c".
  auto created = std::make_shared<CreatedEntries>();
  auto missing = [](const std::filesystem::path& p) {
    std::error_code status_ec;
    return std::filesystem::symlink_status(p, status_ec).type() ==
           std::filesystem::file_type::not_found;
  };
  for (std::filesystem::path p(full); !p.empty() && missing(p); p = p.parent_path()) {
    created->roots_.insert(created->roots_.begin(), p);
    // The parent of a root is the root itself, so the loop would never end on a drive that does
    // not exist.
    if (p == p.parent_path())
      break;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full), ec);
  if (ec) {
    SzError failed = SzError::Fail(ErrnoOf(static_cast<DWORD>(ec.value())),
                                   "cannot create folder '" + out_dir + "': " + ec.message());
    DiskWriter(std::wstring(), UniqueHandle(), created).RemoveCreated();
    return failed;
  }
  std::wstring root_path = ExtendedPath(full);
  // The folder itself may be reached through a link (the caller's choice); below it, nothing is.
  UniqueHandle root(CreateFileW(root_path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root.valid())
    return Win32(GetLastError(), "cannot open folder", out_dir);
  // Entry names are appended after a separator; a drive's root already ends with one.
  if (root_path.back() == L'\\')
    root_path.pop_back();
  writer->reset(new DiskWriter(std::move(root_path), std::move(root), std::move(created)));
  return SzError::Ok();
}

DiskWriter::DiskWriter(std::wstring root_path,
                       UniqueHandle root,
                       std::shared_ptr<CreatedEntries> created)
    : root_path_(std::move(root_path)), root_(std::move(root)), created_(std::move(created)) {}

DiskWriter::~DiskWriter() = default;

// The new writer has its own file, buffer, folder cache and list of folder times, but shares
// `created_`, so RemoveCreated() on one writer also covers what the others made.
SzError DiskWriter::Fork(std::unique_ptr<DiskWriter>* writer) const {
  // Open() stored the path without its final separator. It is put back here because "\\?\C:" names
  // the volume, while "\\?\C:\" names its root folder.
  UniqueHandle root(CreateFileW((root_path_ + L'\\').c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root.valid())
    return Win32(GetLastError(), "cannot open folder", ".");
  writer->reset(new DiskWriter(root_path_, std::move(root), created_));
  return SzError::Ok();
}

// Opens the first `count` components of `path` one below the other and returns the joined path
// with a handle for each folder. For "a/b/f" and a count of 2 it visits "a" and "a\b". `*out`
// changes only on success; on failure the handles gathered so far close with `walk`.
SzError DiskWriter::WalkFrom(const EntryPath& path, size_t count, bool create, OpenFolders* out) {
  OpenFolders walk;
  walk.path = root_path_;
  for (size_t i = 0; i < count; ++i) {
    std::wstring part;
    SzError err = Wide(path.parts[i], &part);
    if (!err.ok())
      return err;
    walk.path += L'\\';
    walk.path += part;
    if (create) {
      // Creation is tried first and the outcome examined, which leaves no gap between a test and
      // the creation. ERROR_ALREADY_EXISTS also comes back for a file or a link of that name; the
      // attribute check below sorts those out. Only folders really created are recorded, so older
      // ones are not removed later.
      if (CreateDirectoryW(walk.path.c_str(), nullptr)) {
        created_->AddFolder(EntryPath{{path.parts.begin(), path.parts.begin() + i + 1}});
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return Win32(GetLastError(), "cannot create folder", path.Joined());
      }
    }
    UniqueHandle folder(
        OpenNoFollow(walk.path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!folder.valid())
      return Win32(GetLastError(), "cannot open folder", path.Joined());
    FILE_BASIC_INFO basic{};
    // The attributes are read from the open handle, not from the path, so what is checked is the
    // same object that is then held.
    if (!GetFileInformationByHandleEx(folder.get(), FileBasicInfo, &basic, sizeof(basic)))
      return Win32(GetLastError(), "cannot open folder", path.Joined());
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return SzError::Fail(EPERM,
                           "refusing to write through a link or file at '" + path.Joined() + "'");
    }
    // Kept open until the caller drops `out`: the next component is created by path, and that path
    // must go on leading through the folders just checked.
    walk.handles.push_back(std::move(folder));
  }
  *out = std::move(walk);
  return SzError::Ok();
}

// Gives the checked, open parent folder of `path`, creating it if needed. Neighbouring entries
// reuse the last walk: after "a/b/x", "a/b/y" opens nothing. `path` must have at least one
// component, or the count would wrap around. `*parent` points into the cache, so it holds until
// the next call that replaces or clears it.
SzError DiskWriter::OpenParent(const EntryPath& path, const std::wstring** parent) {
  size_t count = path.parts.size() - 1;
  // An empty path marks an unfilled cache. Without that test, a top-level entry (count 0) would
  // match the empty `cached_parent_` and get a parent that was never opened.
  bool same = !cached_folders_.path.empty() && cached_parent_.size() == count &&
              std::equal(cached_parent_.begin(), cached_parent_.end(), path.parts.begin());
  if (!same) {
    cached_parent_.clear();
    cached_folders_ = OpenFolders();
    SzError err = WalkFrom(path, count, /*create=*/true, &cached_folders_);
    if (!err.ok()) {
      cached_folders_ = OpenFolders();
      return err;
    }
    cached_parent_.assign(path.parts.begin(), path.parts.begin() + count);
  }
  *parent = &cached_folders_.path;
  return SzError::Ok();
}

// Undoes the extraction: files and links first, then folders from the deepest up, then the output
// folders that Open() found missing. Errors on single entries are ignored and the rest is still
// tried.
void DiskWriter::RemoveCreated() {
  // The open file and the cached folders are held without delete sharing, so they must be closed
  // first or their own deletion would fail.
  file_ = UniqueHandle();
  cached_folders_ = OpenFolders();
  cached_parent_.clear();
  std::lock_guard<std::mutex> lock(created_->mutex_);
  // Walks down again from the root with the same link checks and without creating anything, so an
  // entry whose parent has since become a link is left alone.
  auto remove = [this](const EntryPath& path) {
    OpenFolders parent;
    std::wstring name;
    if (WalkFrom(path, path.parts.size() - 1, /*create=*/false, &parent).ok() &&
        Wide(path.parts.back(), &name).ok()) {
      DeleteEntry(parent.path + L'\\' + name, /*folders=*/true);
    }
  };
  if (root_.valid()) {
    for (const EntryPath& path : created_->files_)
      remove(path);
    std::vector<EntryPath>& folders = created_->folders_;
    // A folder can go only after the folders inside it, so "a/b/c" (3 parts) is tried before "a/b"
    // and "a".
    std::stable_sort(folders.begin(), folders.end(), [](const EntryPath& a, const EntryPath& b) {
      return a.parts.size() > b.parts.size();
    });
    // Only empty folders go: whatever else is inside was there before.
    for (const EntryPath& path : folders)
      remove(path);
  }
  // The root handle also denies deletion, so it is released before the output folder is removed.
  // Forks hold root handles of their own and should be gone by this point.
  root_ = UniqueHandle();
  // `roots_` runs from the outermost folder inwards, so it is read backwards. If one folder cannot
  // be removed, its parents are not empty either and the loop stops.
  for (auto it = created_->roots_.rbegin(); it != created_->roots_.rend(); ++it) {
    if (!RemoveDirectoryW(it->c_str()))
      break;
  }
  created_->files_.clear();
  created_->folders_.clear();
  created_->roots_.clear();
}

// Clears the way for a new file or link. Nothing being there counts as success; a real folder is
// never replaced and gives EISDIR. The parent must already be held open through OpenParent().
SzError DiskWriter::RemoveExisting(const std::wstring& full, const EntryPath& path) {
  DWORD error = DeleteEntry(full, /*folders=*/false);
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return SzError::Ok();
  if (error == ERROR_DIRECTORY)
    return SzError::Fail(EISDIR, "cannot replace '" + path.Joined() + "': it is a folder");
  return Win32(error, "cannot replace", path.Joined());
}

// An empty path is the output folder itself, which Open() has already made. A folder that exists
// already is accepted, but it is not recorded for removal.
SzError DiskWriter::MakeDirectory(const EntryPath& path, const EntryMeta& meta) {
  if (path.empty())
    return SzError::Ok();
  const std::wstring* parent = nullptr;
  SzError err = OpenParent(path, &parent);
  if (!err.ok())
    return err;
  std::wstring name;
  err = Wide(path.parts.back(), &name);
  if (!err.ok())
    return err;
  std::wstring full = *parent + L'\\' + name;
  if (CreateDirectoryW(full.c_str(), nullptr)) {
    created_->AddFolder(path);
  } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
    return Win32(GetLastError(), "cannot create folder", path.Joined());
  }
  UniqueHandle folder(OpenNoFollow(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE));
  FILE_BASIC_INFO basic{};
  if (!folder.valid() ||
      !GetFileInformationByHandleEx(folder.get(), FileBasicInfo, &basic, sizeof(basic))) {
    return Win32(GetLastError(), "cannot create folder", path.Joined());
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return SzError::Fail(EEXIST, "a non-folder is in the way of folder '" + path.Joined() + "'");
  }
  // The time is set in Finish(), because each entry created in the folder later would change it
  // again.
  fixups_.push_back({path, meta});
  return SzError::Ok();
}

SzError DiskWriter::MakeSymlink(const EntryPath& path,
                                const std::string& target,
                                const EntryMeta& meta) {
  const std::wstring* parent = nullptr;
  SzError err = OpenParent(path, &parent);
  if (!err.ok())
    return err;
  std::wstring name;
  std::wstring wide_target;
  // Both names are converted before anything is deleted, so a target that is not valid UTF-8
  // leaves the existing entry in place.
  err = Wide(path.parts.back(), &name);
  if (err.ok())
    err = Wide(target, &wide_target);
  if (!err.ok())
    return err;
  // Windows stores the target as given and expects backslashes in it when the link is followed.
  std::replace(wide_target.begin(), wide_target.end(), L'/', L'\\');
  std::wstring full = *parent + L'\\' + name;
  err = RemoveExisting(full, path);
  if (!err.ok())
    return err;
  // A link to a folder must say so on Windows; the target was checked to stay inside, and what
  // it names now decides (a later entry may still create it: then it is a file link).
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  DWORD attributes = GetFileAttributesW((*parent + L'\\' + wide_target).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so a missing target
  // must be ruled out before that bit is tested.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!CreateSymbolicLinkW(full.c_str(), wide_target.c_str(), flags)) {
    return Win32(GetLastError(), "cannot create link", path.Joined());
  }
  // Some systems (Wine 8) report success without making the link: a missing link is a failure,
  // not a quietly incomplete extraction.
  UniqueHandle made(OpenNoFollow(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE));
  FILE_BASIC_INFO basic{};
  if (!made.valid() ||
      !GetFileInformationByHandleEx(made.get(), FileBasicInfo, &basic, sizeof(basic)) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return SzError::Fail(
        ENOSYS, "cannot create link '" + path.Joined() + "': this system made no symbolic link");
  }
  made = UniqueHandle();
  created_->AddFile(path);
  if (meta.has_mtime) {
    // Opened without following, so the time lands on the link and not on the file it names.
    UniqueHandle link(OpenNoFollow(full, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ));
    FILETIME ft = FileTimeOf(meta.mtime);
    if (link.valid())
      SetFileTime(link.get(), nullptr, nullptr, &ft);  // best effort
  }
  return SzError::Ok();
}

// Starts a file; Write() and then EndFile() complete it. What was at the path is removed first,
// since CREATE_NEW fails on an existing name.
SzError DiskWriter::BeginFile(const EntryPath& path, const EntryMeta& meta) {
  const std::wstring* parent = nullptr;
  SzError err = OpenParent(path, &parent);
  if (!err.ok())
    return err;
  std::wstring name;
  err = Wide(path.parts.back(), &name);
  if (!err.ok())
    return err;
  std::wstring full = *parent + L'\\' + name;
  err = RemoveExisting(full, path);
  if (!err.ok())
    return err;
  HANDLE h =
      CreateFileW(full.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Win32(GetLastError(), "cannot create file", path.Joined());
  // Recorded as soon as the file exists, so RemoveCreated() also finds it when a later write
  // fails.
  created_->AddFile(path);
  file_ = UniqueHandle(h);
  file_name_ = path.Joined();
  file_meta_ = meta;
  // Write() and Flush() work from these fields, so leftovers of an earlier file that was not ended
  // must not reach this one.
  file_end_ = 0;
  buffered_ = 0;
  buffer_offset_ = 0;
  return SzError::Ok();
}

namespace {

// Writes the whole block at an explicit position, continuing after partial writes. It relies on
// nothing but its arguments, which lets several threads use one handle at different offsets.
SzError WriteAll(HANDLE h, const char* data, size_t size, int64_t offset, const std::string& name) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large blocks go in pieces of at most 1 GiB: 2.5 GiB takes
    // writes of 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    OVERLAPPED at{};
    // The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    // The handle was not opened for overlapped use, so the call still waits until the data is
    // written.
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, &at))
      return Win32(GetLastError(), "cannot write", name);
    // Without this, a write that succeeds with 0 bytes would repeat forever.
    if (written == 0)
      return SzError::Fail(EIO, "cannot write '" + name + "': nothing written");
    data += written;
    size -= written;
    offset += written;
  }
  return SzError::Ok();
}

}  // namespace

SzError DiskWriter::WriteAt(const char* data, size_t size, int64_t offset) {
  return WriteAll(file_.get(), data, size, offset, file_name_);
}

// Order matters: the buffer goes out first, then the length, then the time, which writing would
// change, and the read-only attribute last. After an error the remaining steps are skipped, but
// the handle is closed in any case.
SzError DiskWriter::EndFile() {
  SzError err = Flush();
  // Sparse entries may end in a hole.
  if (err.ok() && file_meta_.size > file_end_) {
    // With a size of 5000 and data ending at 4096, the file is extended to 5000 and the rest reads
    // as zeros. A file that comes back through EndHeld() has `file_end_` equal to its size and
    // skips this.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = file_meta_.size;
    if (!SetFileInformationByHandle(file_.get(), FileEndOfFileInfo, &end, sizeof(end)))
      err = Win32(GetLastError(), "cannot write", file_name_);
  }
  if (err.ok() && file_meta_.has_mtime) {
    FILETIME ft = FileTimeOf(file_meta_.mtime);
    SetFileTime(file_.get(), nullptr, nullptr, &ft);  // best effort, as for every time below
  }
  // No write permission for the owner is Windows' read-only attribute.
  if (err.ok() && !(file_meta_.permissions & 0200)) {
    // Mode 0444 has no 0200 bit and becomes read-only; 0644 does not. The time fields stay 0,
    // meaning unchanged, so the time set just above survives.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof(basic));
  }
  HANDLE h = file_.Release();
  // CloseHandle stands first in the condition so that it runs even after an earlier error; the
  // other way round the handle would leak. The first error is the one returned.
  if (!CloseHandle(h) && err.ok())
    err = Win32(GetLastError(), "cannot write", file_name_);
  return err;
}

// Writes directly to the held file and touches no member of this writer, neither buffer nor
// `file_`, so threads can deliver parts in any order. EndHeld() completes the file afterwards.
SzError DiskWriter::WritePart(const HeldFile& held, const void* data, size_t size, int64_t offset) {
  return WriteAll(static_cast<HANDLE>(held.file.get()), static_cast<const char*>(data), size,
                  offset, held.name);
}

SzError DiskWriter::Finish() {
  cached_folders_ = OpenFolders();
  cached_parent_.clear();
  // Being stable, the sort keeps the archive's order among equal depths, so for a folder listed
  // twice the later time is applied last and wins.
  std::stable_sort(fixups_.begin(), fixups_.end(), [](const DirFixup& a, const DirFixup& b) {
    return a.path.parts.size() > b.path.parts.size();
  });
  // Folders keep no mode on Windows; they get their times, deepest first so that setting a
  // folder's time is not undone by its children.
  for (const DirFixup& fix : fixups_) {
    if (!fix.meta.has_mtime)
      continue;
    OpenFolders parent;
    // MakeDirectory() queues no empty path, so the subtraction cannot wrap. Nothing is created
    // here: a folder that has vanished meanwhile is an error.
    SzError err = WalkFrom(fix.path, fix.path.parts.size() - 1, /*create=*/false, &parent);
    if (!err.ok())
      return err;
    std::wstring name;
    err = Wide(fix.path.parts.back(), &name);
    if (!err.ok())
      return err;
    UniqueHandle dir(OpenNoFollow(parent.path + L'\\' + name, FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE));
    FILE_BASIC_INFO basic{};
    if (!dir.valid() ||
        !GetFileInformationByHandleEx(dir.get(), FileBasicInfo, &basic, sizeof(basic))) {
      return Win32(GetLastError(), "cannot set time of", fix.path.Joined());
    }
    // The folder's handle was closed when MakeDirectory() returned, so what bears the name now is
    // checked again before it is changed.
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return SzError::Fail(EPERM,
                           "refusing to write through a link at '" + fix.path.Joined() + "'");
    FILETIME ft = FileTimeOf(fix.meta.mtime);
    SetFileTime(dir.get(), nullptr, nullptr, &ft);
  }
  fixups_.clear();
  return SzError::Ok();
}

}  // namespace sevenzip::plugin
