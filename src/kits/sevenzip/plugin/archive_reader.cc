/*
 * Turns a 7z file into a forward-only run of checked entries and passes their data to a
 * DiskWriter, with libarchive doing the decoding. Open must succeed first. Next then moves to one
 * header at a time, and CopyData streams the data of the entry Next last reached. All three work
 * on the one libarchive handle in archive_, whose position and last error they share, so a failed
 * libarchive call is turned into an SzError before the handle is used again.
 */
#include "src/kits/sevenzip/plugin/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <string>

#include "src/kits/sevenzip/plugin/native_file.h"
#include "src/kits/sevenzip/plugin/sz_api.h"

namespace sevenzip::plugin {
namespace {

constexpr size_t kReadBlock = 1 << 20;

const char* SpecialKindName(mode_t type) {
  switch (type) {
    case AE_IFIFO:
      return "FIFO";
    case AE_IFCHR:
      return "character device";
    case AE_IFBLK:
      return "block device";
    case AE_IFSOCK:
      return "socket";
    default:
      return "special file";
  }
}

// A missing time or size is passed on as missing: has_mtime stays false and the size becomes -1,
// which DiskWriter::EndFile never takes as a reason to extend the file. Stored permissions of
// 04755 come out as 0755.
EntryMeta MetaOf(struct archive_entry* e) {
  EntryMeta meta;
  // Never setuid, setgid or sticky: an archive does not grant privileges.
  meta.permissions = archive_entry_perm(e) & 0777;
  if (archive_entry_mtime_is_set(e)) {
    meta.has_mtime = true;
    meta.mtime.tv_sec = archive_entry_mtime(e);
    meta.mtime.tv_nsec = archive_entry_mtime_nsec(e);
  }
  meta.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  return meta;
}

}  // namespace

// An empty path can mean that it was dropped or that the entry is the output folder itself;
// parsing the name again gives the right answer in both cases.
SzError PathOf(const ArchiveEntry& entry, EntryPath* path) {
  if (!entry.path.empty()) {
    *path = entry.path;
    return SzError::Ok();
  }
  SzError err = ParseEntryPath(entry.name, path);
  if (err.ok() && path->empty() && entry.kind != EntryKind::kDirectory)
    return SzError::Fail(EPERM, "entry without a name: '" + entry.name + "'");
  return err;
}

ArchiveReader::~ArchiveReader() {
  if (archive_)
    archive_read_free(archive_);
}

// Call this straight after the failing libarchive call, since the handle keeps only its latest
// error. The text can be null even then.
SzError ArchiveReader::LastError(const std::string& context) const {
  const char* text = archive_error_string(archive_);
  std::string message = text ? text : "unknown archive error";
  if (!context.empty())
    message = context + ": " + message;
  return SzError::Fail(archive_errno(archive_), message);
}

SzError ArchiveReader::Open(int format, const char* path) {
  if (format != SZ_FORMAT_7Z)
    return SzError::Fail(EINVAL, "unsupported archive format");
  archive_ = archive_read_new();
  if (!archive_)
    return SzError::Fail(ENOMEM, "out of memory");
  // Only the 7z reader is registered, so libarchive does not try the file as any other format.
  archive_read_support_format_7zip(archive_);
  if (OpenArchiveFile(archive_, path, kReadBlock) != ARCHIVE_OK) {
    return LastError("");
  }
  return SzError::Ok();
}

SzError ArchiveReader::Next(ArchiveEntry* entry, bool* done) {
  struct archive_entry* e = nullptr;
  *done = false;
  int r = archive_read_next_header(archive_, &e);
  if (r == ARCHIVE_EOF) {
    *done = true;
    return SzError::Ok();
  }
  // libarchive results get worse as they fall: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
  // ARCHIVE_FATAL -30. A header with a mere warning is therefore still used, while CopyData
  // accepts no warning at all.
  if (r < ARCHIVE_WARN)
    return LastError("cannot read archive");
  std::optional<std::string> name = EntryPathnameUtf8(e);
  if (!name)
    return SzError::Fail(EILSEQ, "entry name cannot be read");
  entry->name = std::move(*name);
  SzError err = ParseEntryPath(entry->name, &entry->path);
  if (!err.ok())
    return err;
  entry->meta = MetaOf(e);
  // Callers may reuse one ArchiveEntry, so the target of an earlier link must not linger.
  entry->link_target.clear();
  // Hard links are refused rather than copied. (The 7z format stores linked files as copies;
  // libarchive never reports 7z entries as hard links, so this is a guard only.)
  if (archive_entry_hardlink(e)) {
    return SzError::Fail(EPERM, "hard link entries are not supported: '" + entry->name + "'");
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      entry->kind = EntryKind::kFile;
      break;
    case AE_IFDIR:
      entry->kind = EntryKind::kDirectory;
      break;
    case AE_IFLNK: {
      entry->kind = EntryKind::kSymlink;
      // The target is passed on as stored, without a check of where it leads.
      entry->link_target = EntrySymlinkUtf8(e).value_or("");
      break;
    }
    default:
      return SzError::Fail(EPERM, std::string("refusing to extract a ") +
                                      SpecialKindName(archive_entry_filetype(e)) + ": '" +
                                      entry->name + "'");
  }
  // A folder with an empty path is the output folder itself, which MakeDirectory accepts. Files
  // and links need at least one part, because DiskWriter takes the last one as their name.
  if (entry->path.empty() && entry->kind != EntryKind::kDirectory) {
    return SzError::Fail(EPERM, "entry without a name: '" + entry->name + "'");
  }
  return SzError::Ok();
}

// Runs between the writer's BeginFile and EndFile; name serves only the error message. An empty
// file reaches ARCHIVE_EOF at once and writes nothing.
SzError ArchiveReader::CopyData(DiskWriter* writer, const std::string& name) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(archive_, &block, &size, &offset);
    if (r == ARCHIVE_EOF)
      return SzError::Ok();
    // A warning here is a checksum mismatch or similar: the data is not what was stored.
    if (r != ARCHIVE_OK)
      return LastError("cannot extract '" + name + "'");
    // The block belongs to libarchive and lasts only until the next read. Its offset is passed
    // along because blocks may skip over holes.
    SzError err = writer->Write(block, size, offset);
    if (!err.ok())
      return err;
  }
}

}  // namespace sevenzip::plugin
