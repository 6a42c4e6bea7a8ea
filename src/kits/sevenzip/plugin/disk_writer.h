#pragma once
// Writes extracted entries below one output folder. Every path is walked component by component
// from the folder's descriptor with O_NOFOLLOW, so no write ever goes through a symbolic link,
// whatever the archive or the folder holds.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/kits/sevenzip/plugin/entry_path.h"
#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

struct EntryMeta {
  mode_t permissions = 0644;  // only the 0777 bits are used, less the umask
  bool has_mtime = false;
  timespec mtime{};
  int64_t size = -1;  // -1 when unknown
};

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_ = -1;
};

class DiskWriter {
 public:
  // Creates the output folder (with parents) when missing.
  static SzError Open(const std::string& out_dir, std::unique_ptr<DiskWriter>* writer);
  ~DiskWriter();

  SzError MakeDirectory(const EntryPath& path, const EntryMeta& meta);
  SzError MakeSymlink(const EntryPath& path, const std::string& target, const EntryMeta& meta);

  // A file is written as BeginFile, any number of Write calls, EndFile.
  SzError BeginFile(const EntryPath& path, const EntryMeta& meta);
  SzError Write(const void* data, size_t size, int64_t offset);
  SzError EndFile();

  // Gives folders their modes and times, once nothing more is written into them.
  SzError Finish();

 private:
  struct DirFixup {
    EntryPath path;
    EntryMeta meta;
  };

  explicit DiskWriter(UniqueFd root);
  // Descriptor of the folder holding `path`, creating missing folders; cached for runs of
  // entries in the same folder.
  SzError OpenParent(const EntryPath& path, int* fd);
  SzError WalkFrom(const EntryPath& path, size_t count, bool create, UniqueFd* out);
  SzError Flush();
  // Removes a non-folder entry at the path so that a new one can take its place.
  SzError RemoveExisting(int parent, const std::string& name, const EntryPath& path);

  UniqueFd root_;
  mode_t umask_;
  std::vector<std::string> cached_parent_;
  UniqueFd cached_parent_fd_;
  std::vector<DirFixup> fixups_;

  // The file being written.
  UniqueFd file_;
  std::string file_name_;
  EntryMeta file_meta_;
  int64_t file_end_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t buffered_ = 0;
  int64_t buffer_offset_ = 0;
};

}  // namespace sevenzip::plugin
