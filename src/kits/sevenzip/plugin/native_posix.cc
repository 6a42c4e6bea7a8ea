// The plugin's file access and name rules on Linux.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/entry_path.h"
#include "src/kits/sevenzip/plugin/native_file.h"

namespace sevenzip::plugin {

const NameRules kNativeNameRules = NameRules::kPosix;

// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters are all above 0x7F, so they
// pass through unchanged and the length stays the same: "aß" becomes "Aß".
std::string FoldNameCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int OpenArchiveFile(struct archive* a, const std::string& path, size_t block_size) {
  return archive_read_open_filename(a, path.c_str(), block_size);
}

ReadAtFn OpenFileForReadAt(const std::string& path) {
  // The shared pointer lets the closure be copied, as std::function requires, and keeps the
  // descriptor open until the last copy is gone.
  auto fd = std::make_shared<UniqueFd>(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd->valid())
    return nullptr;
  return [fd](uint64_t offset, uint64_t size, std::string* out) {
    out->assign(size, '\0');
    size_t done = 0;
    // pread may give fewer bytes than asked for, so the loop goes on from `done`. It leaves the
    // descriptor's own offset alone, so calls do not disturb each other.
    while (done < size) {
      ssize_t n =
          pread(fd->get(), out->data() + done, size - done, static_cast<off_t>(offset + done));
      // Zero means the file ended before the range did, which counts as a failure.
      if (n <= 0)
        return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
}

std::optional<std::string> EntryPathnameUtf8(struct archive_entry* e) {
  const char* name = archive_entry_pathname_utf8(e);
  if (!name)
    name = archive_entry_pathname(e);
  if (!name)
    return std::nullopt;
  return std::string(name);
}

std::optional<std::string> EntrySymlinkUtf8(struct archive_entry* e) {
  const char* target = archive_entry_symlink_utf8(e);
  if (!target)
    target = archive_entry_symlink(e);
  if (!target)
    return std::nullopt;
  return std::string(target);
}

}  // namespace sevenzip::plugin
