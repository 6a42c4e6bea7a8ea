#pragma once
// Writes extracted entries below one output folder. Every path is walked component by component
// from the folder's descriptor with O_NOFOLLOW (on Windows: each folder opened without following
// reparse points and held open, undeletable, while it is used), so no write ever goes through a
// symbolic link or junction, whatever the archive or the folder holds.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

#ifndef _WIN32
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
#else
// A Win32 handle, closed when it goes.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(void* handle);
  ~UniqueHandle();
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;
  void* get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  void* Release();

 private:
  void* handle_ = nullptr;
};
#endif

// What one extraction created, so that a failed one can take it back. Shared by the writers of
// one extraction (one per thread).
class CreatedEntries {
 public:
  void AddFile(const EntryPath& path);
  void AddFolder(const EntryPath& path);

 private:
  friend class DiskWriter;
  std::mutex mutex_;
  std::vector<EntryPath> files_;              // files and links
  std::vector<EntryPath> folders_;            // below the output folder
  std::vector<std::filesystem::path> roots_;  // the output folder and parents it needed
};

class DiskWriter {
 public:
  // Creates the output folder (with parents) when missing.
  static SzError Open(const std::string& out_dir, std::unique_ptr<DiskWriter>* writer);
  ~DiskWriter();

  // Another writer into the same folder for another thread; it shares the record of created
  // entries but has its own open file and folder cache. Folder modes and times stay with the
  // writer that made the folders.
  SzError Fork(std::unique_ptr<DiskWriter>* writer) const;
  // Runs work(writer) with this writer on the calling thread and with count - 1 forks of it on
  // threads of their own; returns once every one has ended. Runs nothing when a fork fails.
  SzError RunForked(size_t count, const std::function<void(DiskWriter*)>& work);

  // Removes every file, link and folder that this extraction created (folders only when empty,
  // so nothing that was there before goes). Best effort; for failed extractions.
  void RemoveCreated();

  SzError MakeDirectory(const EntryPath& path, const EntryMeta& meta);
  SzError MakeSymlink(const EntryPath& path, const std::string& target, const EntryMeta& meta);

  // A file is written as BeginFile, any number of Write calls, EndFile.
  SzError BeginFile(const EntryPath& path, const EntryMeta& meta);
  SzError Write(const void* data, size_t size, int64_t offset);
  SzError EndFile();

  // Gives folders their modes and times, once nothing more is written into them.
  SzError Finish();

  // A file that several threads fill at once, each its own part (the parts of one file that
  // separate threads decode): taken over by HoldFile right after BeginFile, written by WritePart
  // from any thread, and ended (size, time, mode) by EndHeld once every part is written.
  struct HeldFile {
#ifndef _WIN32
    UniqueFd file;
#else
    UniqueHandle file;
#endif
    std::string name;
    EntryMeta meta;
  };
  void HoldFile(HeldFile* held);
  static SzError WritePart(const HeldFile& held, const void* data, size_t size, int64_t offset);
  SzError EndHeld(HeldFile* held);

 private:
  struct DirFixup {
    EntryPath path;
    EntryMeta meta;
  };

  // Writes out what Write gathered (disk_writer_buffer.cc, the same on every system).
  SzError Flush();
  // One positioned write of the file being written, whole or failed (per system).
  SzError WriteAt(const char* data, size_t size, int64_t offset);

#ifndef _WIN32
  DiskWriter(UniqueFd root, std::shared_ptr<CreatedEntries> created);
  // Descriptor of the folder holding `path`, creating missing folders; cached for runs of
  // entries in the same folder.
  SzError OpenParent(const EntryPath& path, int* fd);
  SzError WalkFrom(const EntryPath& path, size_t count, bool create, UniqueFd* out);
  // Removes a non-folder entry at the path so that a new one can take its place.
  SzError RemoveExisting(int parent, const std::string& name, const EntryPath& path);

  UniqueFd root_;
  std::shared_ptr<CreatedEntries> created_;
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
#else
  // The folders from the output folder down to one parent, held open.
  struct OpenFolders {
    std::vector<UniqueHandle> handles;
    std::wstring path;  // "\\?\" form
  };

  DiskWriter(std::wstring root_path, UniqueHandle root, std::shared_ptr<CreatedEntries> created);
  SzError OpenParent(const EntryPath& path, const std::wstring** parent);
  SzError WalkFrom(const EntryPath& path, size_t count, bool create, OpenFolders* out);
  SzError RemoveExisting(const std::wstring& full, const EntryPath& path);

  std::wstring root_path_;
  UniqueHandle root_;
  std::shared_ptr<CreatedEntries> created_;
  std::vector<std::string> cached_parent_;
  OpenFolders cached_folders_;
  std::vector<DirFixup> fixups_;

  UniqueHandle file_;
  std::string file_name_;
  EntryMeta file_meta_;
  int64_t file_end_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t buffered_ = 0;
  int64_t buffer_offset_ = 0;
#endif
};

}  // namespace sevenzip::plugin
