#pragma once
// A libarchive reader for one archive file, giving entries as checked paths and metadata.
#include <string>

#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/entry_path.h"
#include "src/kits/sevenzip/plugin/sz_error.h"

struct archive;

namespace sevenzip::plugin {

struct ArchiveEntry {
  std::string name;  // as stored, UTF-8
  EntryPath path;
  EntryKind kind = EntryKind::kFile;
  std::string link_target;
  EntryMeta meta;
};

// Entries kept for a later pass may drop their path to save memory (many small files); this
// gives it back from the name, as Next made it. Fails for a name without a path unless it is a
// folder's.
SzError PathOf(const ArchiveEntry& entry, EntryPath* path);

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  SzError Open(int format, const char* path);
  // Reads the next entry header; *done is set at the end of the archive. Entries of kinds that
  // cannot be extracted safely (hard links, devices) are errors.
  SzError Next(ArchiveEntry* entry, bool* done);
  // Copies the current entry's data to the writer.
  SzError CopyData(DiskWriter* writer, const std::string& name);

 private:
  SzError LastError(const std::string& context) const;

  struct archive* archive_ = nullptr;
};

}  // namespace sevenzip::plugin
