/*
 * Builds a 7z archive from a list of sources with libarchive. Writer opens the output, adds the
 * items one by one and closes the archive, and CreateArchive drives these steps in that order. The
 * first error stops the run, and the output is unlinked if Writer had got as far as opening it. A
 * source that is itself a link is stored as a link.
 */
#include "src/kits/sevenzip/plugin/create.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/entry_path.h"
#include "src/kits/sevenzip/plugin/utf8_locale.h"

namespace sevenzip::plugin {
namespace {

// Upper limit for one read and size of the shared buffer: 1,048,576 bytes.
constexpr size_t kChunk = 1 << 20;

struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<struct archive_entry, EntryDeleter>;

// Owns the libarchive handle and one read buffer shared by the files. Open must succeed before Add
// or Close is called.
class Writer {
 public:
  // Freeing a handle also closes an archive that is still open, which is why a failed run calls
  // Abandon first.
  ~Writer() {
    if (archive_)
      archive_write_free(archive_);
  }

  SzError Open(const char* path, int level) {
    archive_ = archive_write_new();
    if (!archive_)
      return SzError::Fail(ENOMEM, "out of memory");
    if (archive_write_set_format_7zip(archive_) != ARCHIVE_OK ||
        archive_write_set_format_option(archive_, "7zip", "compression", "lzma2") != ARCHIVE_OK) {
      return LastError("");
    }
    // A negative level keeps libarchive's default; larger ones are capped, so 12 becomes "9",
    // while 0 is passed on as it is.
    if (level >= 0) {
      std::string text = std::to_string(level > 9 ? 9 : level);
      if (archive_write_set_format_option(archive_, "7zip", "compression-level", text.c_str()) !=
          ARCHIVE_OK) {
        return LastError("");
      }
    }
    if (archive_write_open_filename(archive_, path) != ARCHIVE_OK)
      return LastError("");
    // Set only after the open succeeded, so CreateArchive does not delete a file it failed to
    // open.
    opened_ = true;
    return SzError::Ok();
  }

  SzError Add(const sz_item& item) {
    EntryPath path;
    // ArchiveReader runs stored names through the same parser. Here the caller supplied the name,
    // so a rejection becomes EINVAL whatever its own code was.
    SzError err = ParseEntryPath(item.archive_name ? item.archive_name : "", &path);
    if (!err.ok())
      return SzError::Fail(EINVAL, err.message);
    if (path.empty())
      return SzError::Fail(EINVAL, "empty name for an archive entry");
    if (!item.source_path)
      return SzError::Fail(EINVAL, "missing source path");
    struct stat st;
    if (lstat(item.source_path, &st) != 0)
      return Errno("cannot read", item.source_path);
    if (S_ISREG(st.st_mode))
      return AddFile(item.source_path, path);
    // Other kinds are skipped without an error, and the remaining items are still packed.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
      return SzError::Ok();  // fifo, device...
    EntryPtr e(archive_entry_new2(archive_));
    archive_entry_copy_stat(e.get(), &st);
    // The stat size of a folder or link is not the length of any data that follows, so the entry
    // declares none.
    archive_entry_set_size(e.get(), 0);
    archive_entry_set_pathname_utf8(e.get(), path.Joined().c_str());
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = readlink(item.source_path, target.data(), target.size());
      if (n < 0)
        return Errno("cannot read", item.source_path);
      // readlink adds no terminator and returns the length, so the string is cut to exactly that.
      target.resize(static_cast<size_t>(n));
      archive_entry_set_symlink_utf8(e.get(), target.c_str());
    }
    if (archive_write_header(archive_, e.get()) < ARCHIVE_WARN)
      return LastError(path.Joined());
    return SzError::Ok();
  }

  // Writes the 7z index, which sits at the end of the archive; without it the file cannot be read.
  // Unlike in Add, even a warning counts as failure.
  SzError Close() {
    int r = archive_write_close(archive_);
    if (r != ARCHIVE_OK)
      return LastError("");
    return SzError::Ok();
  }

  bool opened() const { return opened_; }

  // Stops the archive without writing its end (the caller removes the file).
  void Abandon() {
    if (archive_)
      archive_write_fail(archive_);
  }

 private:
  SzError AddFile(const char* source, const EntryPath& path) {
    // Non-blocking open: a fifo swapped in after lstat must not hang the call.
    UniqueFd fd(open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0)
      return Errno("cannot read", source);
    // Type and size come from the open descriptor, so they describe the file that is really read,
    // even if the path was swapped after lstat.
    if (!S_ISREG(st.st_mode))
      return SzError::Ok();
    EntryPtr e(archive_entry_new2(archive_));
    archive_entry_copy_stat(e.get(), &st);
    archive_entry_set_pathname_utf8(e.get(), path.Joined().c_str());
    if (archive_write_header(archive_, e.get()) < ARCHIVE_WARN)
      return LastError(path.Joined());
    // Allocated for the first regular file and reused for later ones.
    if (!buffer_)
      buffer_.reset(new char[kChunk]);
    // Reading stops at the size the header declared, so bytes appended meanwhile are left out.
    // With full reads, 2,500,000 bytes arrive as 1,048,576, 1,048,576 and 402,848.
    off_t remaining = st.st_size;
    while (remaining > 0) {
      ssize_t n =
          read(fd.get(), buffer_.get(), remaining < off_t(kChunk) ? size_t(remaining) : kChunk);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return Errno("cannot read", source);
      if (n == 0)
        break;  // shrank while packing; libarchive pads the entry to its size
      if (archive_write_data(archive_, buffer_.get(), static_cast<size_t>(n)) < 0) {
        return LastError(path.Joined());
      }
      remaining -= n;
    }
    return SzError::Ok();
  }

  SzError LastError(const std::string& context) const {
    const char* text = archive_error_string(archive_);
    std::string message = text ? text : "unknown archive error";
    if (!context.empty())
      message = "'" + context + "': " + message;
    return SzError::Fail(archive_errno(archive_), message);
  }

  static SzError Errno(const std::string& what, const char* path) {
    // Saved first, because building the message can change errno.
    int err = errno;
    return SzError::Fail(err, what + " '" + path + "': " + std::strerror(err));
  }

  struct archive* archive_ = nullptr;
  bool opened_ = false;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

SzError CreateArchive(int format,
                      const char* archive_path,
                      const sz_item* items,
                      size_t count,
                      int level) {
  if (format != SZ_FORMAT_7Z)
    return SzError::Fail(EINVAL, "unsupported archive format");
  // A null list is accepted when count is 0, which gives an archive without entries.
  if (!archive_path || (count > 0 && !items))
    return SzError::Fail(EINVAL, "invalid arguments");
  // libarchive converts names by way of the current locale, so this must stay in scope for the
  // whole run.
  ScopedUtf8Locale utf8;
  SzError err;
  bool opened = false;
  {
    // The inner scope ends the writer, and with it the open output file, before the unlink below.
    Writer writer;
    err = writer.Open(archive_path, level);
    for (size_t i = 0; err.ok() && i < count; ++i)
      err = writer.Add(items[i]);
    if (err.ok())
      err = writer.Close();
    if (!err.ok())
      writer.Abandon();
    opened = writer.opened();
  }
  // Only a file this call created (truncated) is removed.
  if (!err.ok() && opened)
    unlink(archive_path);
  return err;
}

}  // namespace sevenzip::plugin
