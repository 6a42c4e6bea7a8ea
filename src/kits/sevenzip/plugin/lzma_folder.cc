#include "src/kits/sevenzip/plugin/lzma_folder.h"

#include <lzma.h>

extern "C" {
#include "Bra.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"
}

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace sevenzip::plugin {
namespace {

constexpr size_t kInBlock = 1 << 20;
constexpr size_t kOutBlock = 1 << 20;
// Decoded blocks waiting for the writer: enough to ride out a slow file creation, little memory.
constexpr size_t kQueuedBlocks = 4;
constexpr uint32_t kMinDict = 4096;

void* SdkAlloc(ISzAllocPtr, size_t size) {
  return std::malloc(size);
}
void SdkFree(ISzAllocPtr, void* address) {
  std::free(address);
}
const ISzAlloc kAlloc = {SdkAlloc, SdkFree};

// No distance reaches further back than the output is long, so a dictionary larger than the
// folder is only memory.
uint32_t NeededDict(uint64_t unpack_size, uint32_t declared) {
  return static_cast<uint32_t>(
      std::min<uint64_t>(declared, std::max<uint64_t>(unpack_size, kMinDict)));
}

uint32_t Lzma2DictOf(unsigned prop) {
  return prop >= 40 ? 0xffffffffu : (2u | (prop & 1u)) << (prop / 2 + 11);
}

SzError DataError(SRes res) {
  switch (res) {
    case SZ_ERROR_MEM:
      return SzError::Fail(ENOMEM, "out of memory");
    case SZ_ERROR_UNSUPPORTED:
      return SzError::Fail(EINVAL, "unsupported LZMA properties");
    default:
      return SzError::Fail(EIO, "damaged LZMA data");
  }
}

// LZMA or LZMA2, behind one interface.
class Decoder {
 public:
  Decoder() {
    LzmaDec_Construct(&lzma_);
    Lzma2Dec_Construct(&lzma2_);
  }
  ~Decoder() {
    LzmaDec_Free(&lzma_, &kAlloc);
    Lzma2Dec_Free(&lzma2_, &kAlloc);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  SzError Init(const FolderCoding& folder) {
    two_ = folder.method == FolderCoding::Method::kLzma2;
    SRes res;
    if (two_) {
      unsigned prop = static_cast<uint8_t>(folder.props[0]);
      if (prop > 40)
        return SzError::Fail(EINVAL, "unsupported LZMA2 properties");
      uint32_t need = NeededDict(folder.unpack_size, Lzma2DictOf(prop));
      while (prop > 0 && Lzma2DictOf(prop - 1) >= need)
        --prop;
      res = Lzma2Dec_Allocate(&lzma2_, static_cast<Byte>(prop), &kAlloc);
      if (res == SZ_OK)
        Lzma2Dec_Init(&lzma2_);
    } else {
      Byte props[LZMA_PROPS_SIZE];
      std::memcpy(props, folder.props.data(), LZMA_PROPS_SIZE);
      uint32_t dict;
      std::memcpy(&dict, props + 1, 4);
      dict = NeededDict(folder.unpack_size, dict);
      std::memcpy(props + 1, &dict, 4);
      res = LzmaDec_Allocate(&lzma_, props, LZMA_PROPS_SIZE, &kAlloc);
      if (res == SZ_OK)
        LzmaDec_Init(&lzma_);
    }
    return res == SZ_OK ? SzError::Ok() : DataError(res);
  }

  SRes Decode(Byte* dest, SizeT* dest_len, const Byte* src, SizeT* src_len, ELzmaStatus* status) {
    return two_
               ? Lzma2Dec_DecodeToBuf(&lzma2_, dest, dest_len, src, src_len, LZMA_FINISH_ANY,
                                      status)
               : LzmaDec_DecodeToBuf(&lzma_, dest, dest_len, src, src_len, LZMA_FINISH_ANY, status);
  }

 private:
  bool two_ = false;
  CLzmaDec lzma_;
  CLzma2Dec lzma2_;
};

// Decoded blocks from the decoding thread to the writing one, at most kQueuedBlocks at a time.
class BlockQueue {
 public:
  // Decoder side: false once the writer has gone.
  bool Push(const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] { return full_.size() < kQueuedBlocks || cancelled_; });
    if (cancelled_)
      return false;
    std::vector<uint8_t> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block.assign(data, data + size);
    full_.push_back(std::move(block));
    ready_.notify_one();
    return true;
  }
  void Close(SzError result) {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    result_ = std::move(result);
    ready_.notify_one();
  }
  // Writer side: the next block into *block (the old one is kept for reuse); false at the end,
  // with the decoder's result.
  bool Pop(std::vector<uint8_t>* block, SzError* result) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !full_.empty() || closed_; });
    if (full_.empty()) {
      *result = result_;
      return false;
    }
    if (block->capacity() > 0)
      spare_.push_back(std::move(*block));
    *block = std::move(full_.front());
    full_.pop_front();
    space_.notify_one();
    return true;
  }
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    space_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable space_, ready_;
  std::deque<std::vector<uint8_t>> full_;
  std::vector<std::vector<uint8_t>> spare_;
  bool closed_ = false, cancelled_ = false;
  SzError result_;
};

SzError Changed() {
  return SzError::Fail(EIO, "the archive changed while it was read");
}

SzError WriteStreams(BlockQueue* queue,
                     const FolderCoding& folder,
                     const std::vector<const ArchiveEntry*>& entries,
                     DiskWriter* writer,
                     const std::atomic<bool>& stop) {
  std::vector<uint8_t> block;
  size_t pos = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (stop.load(std::memory_order_relaxed))
      return SzError::Fail(ECANCELED, "stopped");
    const ArchiveEntry& entry = *entries[i];
    const bool file = entry.kind == EntryKind::kFile;
    SzError err;
    if (file)
      err = writer->BeginFile(entry.path, entry.meta);
    if (!err.ok())
      return err;
    std::string link;
    uint32_t crc = 0;
    int64_t offset = 0;
    for (uint64_t left = folder.sizes[i]; left > 0 && err.ok();) {
      if (pos == block.size()) {
        SzError result;
        if (!queue->Pop(&block, &result)) {
          err = result.ok() ? SzError::Fail(EIO, "the data ends early") : result;
          break;
        }
        pos = 0;
        continue;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() - pos));
      const uint8_t* data = block.data() + pos;
      crc = lzma_crc32(data, n, crc);
      if (file)
        err = writer->Write(data, n, offset);
      else
        link.append(reinterpret_cast<const char*>(data), n);
      pos += n;
      left -= n;
      offset += static_cast<int64_t>(n);
    }
    if (file) {
      SzError end = writer->EndFile();
      if (err.ok())
        err = std::move(end);
    }
    if (!err.ok())
      return SzError::Fail(err.code, "cannot extract '" + entry.name + "': " + err.message);
    if (folder.has_crcs[i] && crc != folder.crcs[i])
      return SzError::Fail(EIO, "cannot extract '" + entry.name + "': CRC error");
    if (entry.kind == EntryKind::kSymlink) {
      // The target was checked from the first reading; the data must still say the same.
      if (link != entry.link_target)
        return Changed();
      err = writer->MakeSymlink(entry.path, entry.link_target, entry.meta);
      if (!err.ok())
        return err;
    }
  }
  return SzError::Ok();
}

}  // namespace

bool CanDecodeFolder(const FolderCoding& folder) {
  return folder.method != FolderCoding::Method::kOther &&
         folder.props.size() == (folder.method == FolderCoding::Method::kLzma2 ? 1u : 5u) &&
         folder.sizes.size() == folder.has_crcs.size() && folder.sizes.size() == folder.crcs.size();
}

SzError DecodeFolder(const ReadAtFn& read_at, const FolderCoding& folder, const FolderSink& sink) {
  if (!CanDecodeFolder(folder))
    return SzError::Fail(EINVAL, "unsupported folder coding");
  Decoder decoder;
  SzError err = decoder.Init(folder);
  if (!err.ok())
    return err;
  uint64_t in_pos = folder.pack_offset, in_left = folder.pack_size;
  std::string in;
  size_t in_off = 0;
  // The filter keeps up to 4 bytes back that may start an instruction: they lead the next block.
  std::vector<uint8_t> out(kOutBlock + 8);
  size_t carry = 0;
  uint32_t ip = 0, x86_state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  for (uint64_t out_left = folder.unpack_size; out_left > 0;) {
    if (in_off == in.size() && in_left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kInBlock, in_left));
      if (!read_at(in_pos, n, &in))
        return SzError::Fail(EIO, "the archive ends early");
      in_pos += n;
      in_left -= n;
      in_off = 0;
    }
    SizeT src_len = in.size() - in_off;
    SizeT dest_len = static_cast<SizeT>(std::min<uint64_t>(kOutBlock, out_left));
    ELzmaStatus status;
    SRes res = decoder.Decode(out.data() + carry, &dest_len,
                              reinterpret_cast<const Byte*>(in.data()) + in_off, &src_len, &status);
    if (res != SZ_OK)
      return DataError(res);
    in_off += src_len;
    out_left -= dest_len;
    if (dest_len == 0 && src_len == 0) {
      // No progress, and no more input to give: the stream ended (by its end mark or with
      // the packed data) before its stated size.
      if (in_off < in.size() || in_left == 0 || status == LZMA_STATUS_FINISHED_WITH_MARK)
        return SzError::Fail(EIO, "the LZMA data ends early");
      continue;
    }
    size_t total = carry + dest_len, ready = total;
    if (folder.x86_filter && out_left > 0) {
      ready = static_cast<size_t>(z7_BranchConvSt_X86_Dec(out.data(), total, ip, &x86_state) -
                                  out.data());
    } else if (folder.x86_filter) {
      z7_BranchConvSt_X86_Dec(out.data(), total, ip, &x86_state);  // the tail stays as it is
    }
    if (ready > 0 && !sink(out.data(), ready))
      return SzError::Fail(ECANCELED, "stopped");
    ip += static_cast<uint32_t>(ready);
    carry = total - ready;
    std::memmove(out.data(), out.data() + ready, carry);
  }
  return SzError::Ok();
}

SzError ExtractLzmaFolder(const ReadAtFn& read_at,
                          const FolderCoding& folder,
                          const std::vector<const ArchiveEntry*>& entries,
                          DiskWriter* writer,
                          const std::atomic<bool>& stop) {
  if (!CanDecodeFolder(folder) || entries.size() != folder.sizes.size())
    return Changed();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = *entries[i];
    if (entry.kind == EntryKind::kDirectory ||
        (entry.kind == EntryKind::kFile && entry.meta.size >= 0 &&
         static_cast<uint64_t>(entry.meta.size) != folder.sizes[i])) {
      return Changed();
    }
  }
  BlockQueue queue;
  std::thread decoding([&] {
    queue.Close(DecodeFolder(read_at, folder, [&](const uint8_t* data, size_t size) {
      return !stop.load(std::memory_order_relaxed) && queue.Push(data, size);
    }));
  });
  SzError err = WriteStreams(&queue, folder, entries, writer, stop);
  queue.Cancel();
  decoding.join();
  return err;
}

}  // namespace sevenzip::plugin
