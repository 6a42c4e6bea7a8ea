#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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

// A file filled by several threads: its handle and what EndFile needs go with it, and come
// back to this writer to be ended.
void DiskWriter::HoldFile(HeldFile* held) {
  held->file = std::move(file_);
  held->name = file_name_;
  held->meta = file_meta_;
}

SzError DiskWriter::EndHeld(HeldFile* held) {
  file_ = std::move(held->file);
  file_name_ = held->name;
  file_meta_ = held->meta;
  file_end_ = held->meta.size;
  buffered_ = 0;
  return EndFile();
}

SzError DiskWriter::RunForked(size_t count, const std::function<void(DiskWriter*)>& work) {
  std::vector<std::unique_ptr<DiskWriter>> forks(count > 1 ? count - 1 : 0);
  for (auto& fork : forks) {
    SzError err = Fork(&fork);
    if (!err.ok())
      return err;
  }
  std::vector<std::thread> pool;
  for (auto& fork : forks)
    pool.emplace_back(work, fork.get());
  work(this);
  for (std::thread& t : pool)
    t.join();
  return SzError::Ok();
}

}  // namespace sevenzip::plugin
