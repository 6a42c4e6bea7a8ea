/*
 * Writes a 7z archive to disk with its folders shared out among workers. Entries without data are
 * written first; then DiskWriter::RunForked gets the worker function, and an atomic counter hands
 * out the folders, largest first. A worker decodes a folder straight from the file with
 * ExtractLzmaFolder when its coding and `entries` allow, and otherwise walks the archive with a
 * reader of its own in WriteSome. The first failure is kept under a mutex and sets the shared
 * `stop` flag, which makes the other workers give up.
 */
#include "src/kits/sevenzip/plugin/parallel_extract.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <numeric>
#include <vector>

#include "src/kits/sevenzip/plugin/lzma_folder.h"
#include "src/kits/sevenzip/plugin/native_file.h"
#include "src/kits/sevenzip/plugin/utf8_locale.h"

namespace sevenzip::plugin {
namespace {

// What the dictionaries of folders decoded side by side may take together.
constexpr uint64_t kDecodeMemoryBudget = 80 << 20;

// Passes over the archive's entries in order, checking each, and writes those for which
// `wanted(index)` holds, up to index `last`.
template <typename Wanted>
SzError WriteSome(int format,
                  const char* archive_path,
                  DiskWriter* writer,
                  size_t last,
                  const std::atomic<bool>& stop,
                  Wanted wanted) {
  ArchiveReader reader;
  SzError err = reader.Open(format, archive_path);
  EntryGuard guard;
  ArchiveEntry entry;
  // A set `stop` ends the pass with `err` still ok, although entries may be missing. The real
  // error is the one that the worker which set the flag has recorded.
  for (size_t i = 0; err.ok() && i <= last && !stop.load(std::memory_order_relaxed); ++i) {
    bool done = false;
    err = reader.Next(&entry, &done);
    if (!err.ok())
      break;
    // `last` comes from a map read earlier, so running out of entries before it means that the
    // file no longer matches the map.
    if (done)
      return SzError::Fail(EIO, "the archive changed while it was read");
    // Entries that this pass will not write go to the guard as well, and a refusal stops the pass
    // before the writer sees the entry.
    err = guard.Admit(entry.path, entry.kind, entry.link_target);
    if (err.ok() && wanted(i))
      err = WriteEntry(&reader, writer, entry);
  }
  return err;
}

}  // namespace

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
  if (reader)
    err = reader->CopyData(writer, entry.name);
  // Runs even after a failed copy, so that a begun file is always ended. The copy's error, being
  // the earlier one, wins.
  SzError end = writer->EndFile();
  return err.ok() ? end : err;
}

SzError ExtractFolders(int format,
                       const char* archive_path,
                       DiskWriter* writer,
                       const FolderMap& map,
                       const std::vector<ArchiveEntry>& entries,
                       int threads) {
  const std::vector<int>& owner = map.entry_folder;
  std::atomic<bool> stop{false};
  // Also keeps `owner.size() - 1` below from wrapping around.
  if (owner.empty())
    return SzError::Ok();
  SzError err;
  if (entries.size() == owner.size()) {
    // Folders and empty files hold no data: written from the checked entries, without another
    // pass over the headers.
    for (size_t i = 0; i < owner.size() && err.ok(); ++i) {
      if (owner[i] != FolderMap::kNoFolder)
        continue;
      // A copy, because PathOf fills in the path while `entries` stays as it is for the workers.
      ArchiveEntry entry = entries[i];
      err = PathOf(entries[i], &entry.path);
      if (err.ok())
        err = WriteEntry(nullptr, writer, entry);
    }
  } else {
    err = WriteSome(format, archive_path, writer, owner.size() - 1, stop,
                    [&](size_t i) { return owner[i] == FolderMap::kNoFolder; });
  }
  if (!err.ok())
    return err;

  // The last entry of each folder, and the folders largest first so that the longest one
  // starts at once.
  std::vector<size_t> last(map.folder_size.size(), SIZE_MAX);
  // Later indexes overwrite earlier ones: owners 0, 0, none, 1 give last = {1, 3}. A folder
  // without entries keeps SIZE_MAX and is left out of `order`.
  for (size_t i = 0; i < owner.size(); ++i) {
    if (owner[i] != FolderMap::kNoFolder)
      last[static_cast<size_t>(owner[i])] = i;
  }
  std::vector<int> order;
  for (size_t f = 0; f < last.size(); ++f) {
    if (last[f] != SIZE_MAX)
      order.push_back(static_cast<int>(f));
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return map.folder_size[static_cast<size_t>(a)] > map.folder_size[static_cast<size_t>(b)];
  });

  size_t count = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), order.size());
  // Folders the SDK decoder takes hold a dictionary each: no more of them at once than the
  // budget allows. The threads left over go to the segments within a folder.
  uint64_t largest = 0;
  for (int folder : order) {
    const FolderCoding& coding = map.folders[static_cast<size_t>(folder)];
    if (CanDecodeFolder(coding))
      largest = std::max(largest, FolderDecodeMemory(coding));
  }
  // With a largest need of 32 MiB, 80 / 32 lets two folders run at once. A folder above the budget
  // still runs, but alone.
  if (largest > 0)
    count = std::min<size_t>(count, std::max<uint64_t>(1, kDecodeMemoryBudget / largest));
  // Eight threads and two folders give four segment threads each; at 32 MiB per folder the budget
  // then cuts that to 80 / (2 * 32) = 1. The inner max avoids a division by zero when `order` is
  // empty.
  int segment_threads = std::max(1, threads / static_cast<int>(std::max<size_t>(count, 1)));
  if (largest > 0) {
    segment_threads = static_cast<int>(
        std::min<uint64_t>(static_cast<uint64_t>(segment_threads),
                           std::max<uint64_t>(1, kDecodeMemoryBudget / (count * largest))));
  }
  std::atomic<size_t> next{0};
  std::mutex error_mutex;
  SzError first_error;
  auto work = [&](DiskWriter* own) {
    ScopedUtf8Locale utf8;  // per thread
    // fetch_add gives each position in `order` to one worker only, so no folder is written twice.
    for (size_t t; !stop.load() && (t = next.fetch_add(1)) < order.size();) {
      const int folder = order[t];
      const FolderCoding& coding = map.folders[static_cast<size_t>(folder)];
      SzError e;
      // The sizes must agree because the map's entry indexes are used on `entries` directly.
      if (CanDecodeFolder(coding) && entries.size() == owner.size()) {
        std::vector<const ArchiveEntry*> mine;
        for (size_t i = 0; i < owner.size(); ++i) {
          if (owner[i] == folder)
            mine.push_back(&entries[i]);
        }
        ReadAtFn read_at = OpenFileForReadAt(archive_path);
        e = read_at ? ExtractLzmaFolder(read_at, coding, mine, own, stop, segment_threads)
                    : SzError::Fail(EIO, std::string("cannot open '") + archive_path + "'");
      } else {
        e = WriteSome(format, archive_path, own, last[static_cast<size_t>(folder)], stop,
                      [&](size_t i) { return owner[i] == folder; });
      }
      if (!e.ok()) {
        // Several workers may fail before they see the flag; the errors after the first are
        // dropped.
        std::lock_guard<std::mutex> lock(error_mutex);
        if (first_error.ok())
          first_error = std::move(e);
        stop.store(true);
      }
    }
  };
  err = writer->RunForked(count, work);
  return err.ok() ? first_error : err;
}

}  // namespace sevenzip::plugin
