// The ".teemo" file that slices write into at their offsets.
#ifndef SRC_KITS_TEEMO_PARTIAL_FILE_H_
#define SRC_KITS_TEEMO_PARTIAL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace teemo {

class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Opens or creates without truncating (a UTF-8 path); false with errno set on failure.
  bool Open(const std::string& path);
  void Close();
  bool is_open() const { return native_ != -1; }

  int64_t Size() const;  // -1 on error
  bool Truncate(int64_t size);
  // Sets the size and, where the file system can, reserves the blocks so that a full disk shows
  // up now rather than in the middle of the download. A size the free space cannot hold fails
  // (errno ENOSPC) before anything is reserved.
  bool Reserve(int64_t size);
  // Gives the blocks of [begin, end) back to the file system (written data elsewhere stays).
  void Release(int64_t begin, int64_t end);
  bool WriteAt(const char* data, size_t size, int64_t offset);
  // Bytes read (0 at the end of the file), or -1 on an error. Safe beside WriteAt on other
  // threads.
  int64_t ReadAt(char* data, size_t size, int64_t offset) const;

 private:
  // The descriptor, or on Windows the file handle (INVALID_HANDLE_VALUE is -1 as well).
  intptr_t native_ = -1;
};

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_PARTIAL_FILE_H_
