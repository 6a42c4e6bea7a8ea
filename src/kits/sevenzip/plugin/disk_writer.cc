/*
 * Creates files, folders and links below one output folder on POSIX systems, working relative to
 * open folder descriptors instead of full path names. Open makes the folder and holds its
 * descriptor; WalkFrom and OpenParent step down from there one name at a time to the parent of an
 * entry. File data goes from BeginFile through positioned writes to EndFile, and Finish comes last
 * because later writes would disturb the folder times it sets. New entries are noted in a record
 * shared by forked writers, from which RemoveCreated undoes a failed extraction.
 */
#include "src/kits/sevenzip/plugin/disk_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sevenzip::plugin {
namespace {

SzError Errno(int err, const std::string& what, const std::string& path) {
  return SzError::Fail(err, what + " '" + path + "': " + std::strerror(err));
}

// The umask cannot be read without changing it (a race with other threads), so take it from
// /proc; fall back to the common default.
mode_t CurrentUmask() {
  // The line reads like "Umask:", a tab and 0022. The text after the six characters of the label
  // is parsed as octal, and stoul skips the tab.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// Stands in the access time slot of utimensat and futimens, so that only the modification time
// changes.
timespec OmitTime() {
  timespec t{};
  t.tv_nsec = UTIME_OMIT;
  return t;
}

// pwrite may take less than it was given, so the loop goes on with the rest: if 4 of 10 bytes at
// offset 100 are written, the next call writes 6 bytes at 104. An interrupted call is simply
// repeated.
SzError WriteAll(int fd, const char* data, size_t size, int64_t offset, const std::string& name) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Errno(errno, "cannot write", name);
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return SzError::Ok();
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0)
    close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, a move onto itself would close the descriptor and then keep its stale
  // number.
  if (this != &other) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Writers on several threads add to the same lists, hence the lock.
void CreatedEntries::AddFile(const EntryPath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back(path);
}

void CreatedEntries::AddFolder(const EntryPath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.push_back(path);
}

SzError DiskWriter::Open(const std::string& out_dir, std::unique_ptr<DiskWriter>* writer) {
  auto created = std::make_shared<CreatedEntries>();
  // The folders that do not exist yet, deepest last.
  std::error_code ec;
  auto missing = [](const std::filesystem::path& p) {
    std::error_code status_ec;
    return std::filesystem::symlink_status(p, status_ec).type() ==
           std::filesystem::file_type::not_found;
  };
  for (std::filesystem::path p = std::filesystem::absolute(out_dir, ec).lexically_normal();
       !ec && !p.empty() && missing(p); p = p.parent_path()) {
    // Each parent goes in front, so roots_ runs from the outermost folder to the innermost. For
    // /a/b/c where only /a exists it holds /a/b, then /a/b/c.
    created->roots_.insert(created->roots_.begin(), p);
    if (p == p.parent_path())
      break;
  }
  ec.clear();
  std::filesystem::create_directories(std::filesystem::path(out_dir), ec);
  if (ec) {
    SzError err = Errno(ec.value(), "cannot create folder", out_dir);
    DiskWriter(UniqueFd(), created).RemoveCreated();
    return err;
  }
  UniqueFd root(open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid())
    return Errno(errno, "cannot open folder", out_dir);
  writer->reset(new DiskWriter(std::move(root), std::move(created)));
  return SzError::Ok();
}

DiskWriter::DiskWriter(UniqueFd root, std::shared_ptr<CreatedEntries> created)
    : root_(std::move(root)), created_(std::move(created)), umask_(CurrentUmask()) {}

SzError DiskWriter::Fork(std::unique_ptr<DiskWriter>* writer) const {
  // The copy refers to the same folder, so the fork keeps working when this writer closes its own
  // descriptor.
  UniqueFd root(fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!root.valid())
    return Errno(errno, "cannot open folder", ".");
  writer->reset(new DiskWriter(std::move(root), created_));
  return SzError::Ok();
}

// Uses the shared record, so it covers what the forks created too. This writer gives up its root
// descriptor here and can create nothing afterwards.
void DiskWriter::RemoveCreated() {
  file_ = UniqueFd();
  cached_parent_fd_ = UniqueFd();
  std::lock_guard<std::mutex> lock(created_->mutex_);
  // Failures are ignored, so a path recorded twice does no harm. The walk must not create folders:
  // WalkFrom would then call AddFolder, which waits for the mutex already held here.
  auto remove = [this](const EntryPath& path, int flags) {
    UniqueFd parent;
    if (WalkFrom(path, path.parts.size() - 1, /*create=*/false, &parent).ok())
      unlinkat(parent.get(), path.parts.back().c_str(), flags);
  };
  if (root_.valid()) {
    for (const EntryPath& path : created_->files_)
      remove(path, 0);
    std::vector<EntryPath>& folders = created_->folders_;
    // A folder can be removed only once it is empty, so a/b with two parts has to go before a with
    // one.
    std::stable_sort(folders.begin(), folders.end(), [](const EntryPath& a, const EntryPath& b) {
      return a.parts.size() > b.parts.size();
    });
    // Only empty folders go: whatever else is inside was there before.
    for (const EntryPath& path : folders)
      remove(path, AT_REMOVEDIR);
  }
  root_ = UniqueFd();
  // Backwards through roots_, so the output folder goes before the parents made for it.
  for (auto it = created_->roots_.rbegin(); it != created_->roots_.rend(); ++it) {
    if (rmdir(it->c_str()) != 0)
      break;
  }
  created_->files_.clear();
  created_->folders_.clear();
  created_->roots_.clear();
}

DiskWriter::~DiskWriter() = default;

// Opens the first `count` parts of the path below the root, one by one. With count 0 the result is
// a duplicate of the root descriptor, so the caller can close what it gets without closing root_.
SzError DiskWriter::WalkFrom(const EntryPath& path, size_t count, bool create, UniqueFd* out) {
  UniqueFd current(dup(root_.get()));
  if (!current.valid())
    return Errno(errno, "cannot open folder", ".");
  for (size_t i = 0; i < count; ++i) {
    const std::string& part = path.parts[i];
    if (create) {
      // Creation is tried first and EEXIST accepted, since another writer may have just made the
      // same folder. Whether the name really is a folder is settled by the openat below.
      if (mkdirat(current.get(), part.c_str(), 0777) == 0) {
        // Only a folder made by this very call is recorded. For a/b/c with i at 1, that is a/b.
        created_->AddFolder(EntryPath{{path.parts.begin(), path.parts.begin() + i + 1}});
      } else if (errno != EEXIST) {
        return Errno(errno, "cannot create folder", path.Joined());
      }
    }
    int fd = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      // O_NOFOLLOW and O_DIRECTORY make openat fail with one of these codes on a link, and with
      // ENOTDIR on a plain file.
      if (err == ELOOP || err == ENOTDIR) {
        return SzError::Fail(EPERM,
                             "refusing to write through a link or file at '" + path.Joined() + "'");
      }
      return Errno(err, "cannot open folder", path.Joined());
    }
    current = UniqueFd(fd);
  }
  *out = std::move(current);
  return SzError::Ok();
}

// The path needs at least one part, or the subtraction would wrap around. The descriptor handed
// out stays owned by the cache, so callers must not close it or keep it past the next call.
SzError DiskWriter::OpenParent(const EntryPath& path, int* fd) {
  size_t count = path.parts.size() - 1;
  bool same = cached_parent_fd_.valid() && cached_parent_.size() == count &&
              std::equal(cached_parent_.begin(), cached_parent_.end(), path.parts.begin());
  if (!same) {
    cached_parent_.clear();
    SzError err = WalkFrom(path, count, /*create=*/true, &cached_parent_fd_);
    if (!err.ok())
      return err;
    cached_parent_.assign(path.parts.begin(), path.parts.begin() + count);
  }
  *fd = cached_parent_fd_.get();
  return SzError::Ok();
}

// Nothing at the path counts as success. Without AT_REMOVEDIR, unlinkat does not remove folders,
// so a folder in the way of a file or link is an error. A link is removed itself, never its
// target.
SzError DiskWriter::RemoveExisting(int parent, const std::string& name, const EntryPath& path) {
  if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
    return SzError::Ok();
  return Errno(errno, "cannot replace", path.Joined());
}

// Leaves the stored mode and time for Finish, because entries still to be written into the folder
// would change its time.
SzError DiskWriter::MakeDirectory(const EntryPath& path, const EntryMeta& meta) {
  if (path.empty())
    return SzError::Ok();
  int parent = -1;
  SzError err = OpenParent(path, &parent);
  if (!err.ok())
    return err;
  if (mkdirat(parent, path.parts.back().c_str(), 0777) == 0) {
    created_->AddFolder(path);
  } else if (errno != EEXIST) {
    return Errno(errno, "cannot create folder", path.Joined());
  }
  struct stat st;
  // The existing name is checked without following it, so a link to a folder counts as a
  // non-folder.
  if (fstatat(parent, path.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Errno(errno, "cannot create folder", path.Joined());
  }
  if (!S_ISDIR(st.st_mode)) {
    return SzError::Fail(EEXIST, "a non-folder is in the way of folder '" + path.Joined() + "'");
  }
  // Folders that already existed are queued as well. Parents that WalkFrom makes on its own are
  // not, and keep the default mode less the umask.
  fixups_.push_back({path, meta});
  return SzError::Ok();
}

SzError DiskWriter::MakeSymlink(const EntryPath& path,
                                const std::string& target,
                                const EntryMeta& meta) {
  int parent = -1;
  SzError err = OpenParent(path, &parent);
  if (!err.ok())
    return err;
  const std::string& name = path.parts.back();
  err = RemoveExisting(parent, name, path);
  if (!err.ok())
    return err;
  if (symlinkat(target.c_str(), parent, name.c_str()) != 0) {
    return Errno(errno, "cannot create link", path.Joined());
  }
  created_->AddFile(path);
  if (meta.has_mtime) {
    timespec times[2] = {OmitTime(), meta.mtime};
    utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW);  // best effort
  }
  return SzError::Ok();
}

SzError DiskWriter::BeginFile(const EntryPath& path, const EntryMeta& meta) {
  int parent = -1;
  SzError err = OpenParent(path, &parent);
  if (!err.ok())
    return err;
  const std::string& name = path.parts.back();
  err = RemoveExisting(parent, name, path);
  if (!err.ok())
    return err;
  // RemoveExisting has just cleared the name, so O_EXCL makes the call fail if something has
  // appeared there since. The kernel takes the umask off the mode here, unlike with the fchmod in
  // Finish.
  int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  meta.permissions & 0777);
  if (fd < 0)
    return Errno(errno, "cannot create file", path.Joined());
  created_->AddFile(path);
  file_ = UniqueFd(fd);
  file_name_ = path.Joined();
  file_meta_ = meta;
  file_end_ = 0;
  buffered_ = 0;
  buffer_offset_ = 0;
  return SzError::Ok();
}

SzError DiskWriter::WriteAt(const char* data, size_t size, int64_t offset) {
  return WriteAll(file_.get(), data, size, offset, file_name_);
}

// Closes the file even when an earlier step failed, and returns the first error. A declared size
// of 100 with data ending at 60 extends the file to 100; an unknown size of -1 leaves the length
// alone.
SzError DiskWriter::EndFile() {
  SzError err = Flush();
  // Sparse entries may end in a hole.
  if (err.ok() && file_meta_.size > file_end_ && ftruncate(file_.get(), file_meta_.size) != 0) {
    err = Errno(errno, "cannot write", file_name_);
  }
  // Has to follow the last write and the ftruncate, both of which would set the time to now.
  if (err.ok() && file_meta_.has_mtime) {
    timespec times[2] = {OmitTime(), file_meta_.mtime};
    futimens(file_.get(), times);  // best effort, as for every time below
  }
  // Released first so that close runs once and its result can be checked: some file systems report
  // a failed write only there.
  int fd = file_.Release();
  if (close(fd) != 0 && err.ok())
    err = Errno(errno, "cannot write", file_name_);
  return err;
}

// Threads can share the descriptor because pwrite takes its own offset and leaves the file
// position alone.
SzError DiskWriter::WritePart(const HeldFile& held, const void* data, size_t size, int64_t offset) {
  return WriteAll(held.file.get(), static_cast<const char*>(data), size, offset, held.name);
}

SzError DiskWriter::Finish() {
  // An invalid descriptor is enough to make OpenParent walk afresh, whatever cached_parent_ still
  // holds.
  cached_parent_fd_ = UniqueFd();
  // Deepest folders first, so that setting a folder's time is not undone by its children.
  std::stable_sort(fixups_.begin(), fixups_.end(), [](const DirFixup& a, const DirFixup& b) {
    return a.path.parts.size() > b.path.parts.size();
  });
  // The sort is stable, so of two entries for the same folder the later one wins. fchmod ignores
  // the umask, which is why it is taken off by hand: 0777 under umask 022 becomes 0755, and 0555
  // also ends as 0755 through the owner bits.
  for (const DirFixup& fix : fixups_) {
    UniqueFd dir;
    SzError err = WalkFrom(fix.path, fix.path.parts.size(), /*create=*/false, &dir);
    if (!err.ok())
      return err;
    // The owner keeps full access so that the folder can be updated or removed later.
    if (fchmod(dir.get(), ((fix.meta.permissions & 0777) & ~umask_) | 0700) != 0) {
      return Errno(errno, "cannot set mode of", fix.path.Joined());
    }
    if (fix.meta.has_mtime) {
      timespec times[2] = {OmitTime(), fix.meta.mtime};
      futimens(dir.get(), times);
    }
  }
  fixups_.clear();
  return SzError::Ok();
}

}  // namespace sevenzip::plugin
