#include <algorithm>
#include <cstring>

#include "src/kits/sevenzip/plugin/disk_writer.h"

namespace sevenzip::plugin {

namespace {
// Small writes are gathered into writes of this size.
constexpr size_t kBufferSize = 1 << 20;
}  // namespace

SzError DiskWriter::Flush() {
  if (buffered_ == 0)
    return SzError::Ok();
  SzError err = WriteAt(buffer_.get(), buffered_, buffer_offset_);
  buffer_offset_ += static_cast<int64_t>(buffered_);
  buffered_ = 0;
  return err;
}

SzError DiskWriter::Write(const void* data, size_t size, int64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  if (offset != buffer_offset_ + static_cast<int64_t>(buffered_)) {
    SzError err = Flush();
    if (!err.ok())
      return err;
    buffer_offset_ = offset;
  }
  file_end_ = std::max(file_end_, offset + static_cast<int64_t>(size));
  // Large blocks go straight to the file; small ones are gathered into large writes.
  if (buffered_ == 0 && size >= kBufferSize) {
    buffer_offset_ = offset + static_cast<int64_t>(size);
    return WriteAt(bytes, size, offset);
  }
  if (!buffer_)
    buffer_.reset(new char[kBufferSize]);
  while (size > 0) {
    size_t n = std::min(size, kBufferSize - buffered_);
    std::memcpy(buffer_.get() + buffered_, bytes, n);
    buffered_ += n;
    bytes += n;
    size -= n;
    if (buffered_ == kBufferSize) {
      SzError err = Flush();
      if (!err.ok())
        return err;
    }
  }
  return SzError::Ok();
}

}  // namespace sevenzip::plugin
