#include "src/kits/sevenzip/plugin/extract.h"

#ifndef _WIN32
#include <sched.h>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/kits/sevenzip/plugin/archive_reader.h"
#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/folder_map.h"
#include "src/kits/sevenzip/plugin/lzma_folder.h"
#include "src/kits/sevenzip/plugin/parallel_extract.h"
#include "src/kits/sevenzip/plugin/utf8_locale.h"

namespace sevenzip::plugin {
namespace {

// Opens the archive and hands every entry, in order, to visit(reader, entry); stops at the first
// error, from the reader or from visit.
template <typename Visit>
SzError ForEachEntry(int format, const char* archive_path, Visit visit) {
  ArchiveReader reader;
  SzError err = reader.Open(format, archive_path);
  ArchiveEntry entry;
  for (bool done = false; err.ok();) {
    err = reader.Next(&entry, &done);
    if (!err.ok() || done)
      break;
    err = visit(reader, entry);
  }
  return err;
}

// Reads the headers only (7z keeps them together, so this decodes no file data unless the
// archive holds links, whose targets are stored as data). Gives the entries and their joined
// paths.
SzError CheckAllEntries(int format,
                        const char* archive_path,
                        std::vector<ArchiveEntry>* entries,
                        std::vector<std::string>* paths) {
  EntryGuard guard;
  return ForEachEntry(format, archive_path, [&](ArchiveReader&, const ArchiveEntry& entry) {
    // Names that the file system takes for one file count as duplicates.
    std::string joined = entry.path.Joined();
    paths->push_back(kNativeNameRules == NameRules::kWindows ? FoldNameCase(joined) : joined);
    SzError err = guard.Admit(entry.path, entry.kind, entry.link_target);
    // Kept without the path, which the name gives again: a third less memory per entry.
    entries->push_back(entry);
    entries->back().path = EntryPath();
    return err;
  });
}

int DefaultThreads() {
  unsigned cores = std::thread::hardware_concurrency();
#ifndef _WIN32
  // The cores this process may run on (a container's or taskset's share), not all of them.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

// Folders can be written one by one, and side by side, when no two entries share a path (else the
// order in which entries land matters). That pays with several folders on several threads, and
// with any folder that the SDK decoder takes (its own decoding thread).
bool CanSplit(const char* archive_path,
              std::vector<std::string> paths,
              int threads,
              FolderMap* map) {
  if (!ReadFolderMap(archive_path, map) || map->entry_folder.size() != paths.size())
    return false;
  int folders = 0;
  bool own = false;
  for (size_t f = 0; f < map->folder_size.size(); ++f) {
    folders += map->folder_size[f] > 0;
    own |= map->folder_size[f] > 0 && CanDecodeFolder(map->folders[f]);
  }
  if (!own && (folders < 2 || threads < 2))
    return false;
  std::sort(paths.begin(), paths.end());
  return std::adjacent_find(paths.begin(), paths.end()) == paths.end();
}

SzError ExtractInOrder(int format, const char* archive_path, DiskWriter* writer) {
  // Checked again while writing: the archive file could have changed since the first pass.
  EntryGuard guard;
  return ForEachEntry(format, archive_path, [&](ArchiveReader& reader, const ArchiveEntry& entry) {
    SzError err = guard.Admit(entry.path, entry.kind, entry.link_target);
    return err.ok() ? WriteEntry(&reader, writer, entry) : err;
  });
}

}  // namespace

SzError ExtractArchive(int format, const char* archive_path, const char* out_dir, int threads) {
  ScopedUtf8Locale utf8;
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> paths;
  SzError err = CheckAllEntries(format, archive_path, &entries, &paths);
  if (!err.ok())
    return err;

  std::unique_ptr<DiskWriter> writer;
  err = DiskWriter::Open(out_dir, &writer);
  if (!err.ok())
    return err;
  if (threads <= 0)
    threads = DefaultThreads();
  FolderMap map;
  if (CanSplit(archive_path, std::move(paths), threads, &map))
    err = ExtractFolders(format, archive_path, writer.get(), map, entries, threads);
  else
    err = ExtractInOrder(format, archive_path, writer.get());
  if (err.ok())
    err = writer->Finish();
  if (!err.ok())
    writer->RemoveCreated();
  return err;
}

SzError UnpackedSize(int format, const char* archive_path, uint64_t* size) {
  ScopedUtf8Locale utf8;
  uint64_t total = 0;
  SzError err = ForEachEntry(format, archive_path, [&](ArchiveReader&, const ArchiveEntry& entry) {
    if (entry.kind == EntryKind::kFile && entry.meta.size > 0)
      total += static_cast<uint64_t>(entry.meta.size);
    return SzError::Ok();
  });
  if (err.ok())
    *size = total;
  return err;
}

}  // namespace sevenzip::plugin
