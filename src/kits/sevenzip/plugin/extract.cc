#include "src/kits/sevenzip/plugin/extract.h"

#include <memory>

#include "src/kits/sevenzip/plugin/archive_reader.h"
#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/utf8_locale.h"

namespace sevenzip::plugin {
namespace {

// Reads the headers only (7z keeps them together, so this decodes no file data unless the
// archive holds links, whose targets are stored as data).
SzError CheckAllEntries(int format, const char* archive_path) {
  ArchiveReader reader;
  SzError err = reader.Open(format, archive_path);
  EntryGuard guard;
  ArchiveEntry entry;
  for (bool done = false; err.ok();) {
    err = reader.Next(&entry, &done);
    if (!err.ok() || done)
      break;
    err = guard.Admit(entry.path, entry.kind, entry.link_target);
  }
  return err;
}

SzError WriteEntry(ArchiveReader* reader, DiskWriter* writer, const ArchiveEntry& entry) {
  switch (entry.kind) {
    case EntryKind::kDirectory:
      return writer->MakeDirectory(entry.path, entry.meta);
    case EntryKind::kSymlink:
      return writer->MakeSymlink(entry.path, entry.link_target, entry.meta);
    case EntryKind::kFile:
      break;
  }
  SzError err = writer->BeginFile(entry.path, entry.meta);
  if (!err.ok())
    return err;
  err = reader->CopyData(writer, entry.name);
  SzError end = writer->EndFile();
  return err.ok() ? end : err;
}

}  // namespace

SzError ExtractArchive(int format, const char* archive_path, const char* out_dir) {
  ScopedUtf8Locale utf8;
  SzError err = CheckAllEntries(format, archive_path);
  if (!err.ok())
    return err;

  std::unique_ptr<DiskWriter> writer;
  err = DiskWriter::Open(out_dir, &writer);
  if (!err.ok())
    return err;
  ArchiveReader reader;
  err = reader.Open(format, archive_path);
  // Checked again while writing: the archive file could have changed since the first pass.
  EntryGuard guard;
  ArchiveEntry entry;
  for (bool done = false; err.ok();) {
    err = reader.Next(&entry, &done);
    if (!err.ok() || done)
      break;
    err = guard.Admit(entry.path, entry.kind, entry.link_target);
    if (err.ok())
      err = WriteEntry(&reader, writer.get(), entry);
  }
  if (err.ok())
    err = writer->Finish();
  return err;
}

}  // namespace sevenzip::plugin
