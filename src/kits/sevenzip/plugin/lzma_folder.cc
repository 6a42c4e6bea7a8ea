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

constexpr size_t kInBlock = 256 << 10;
constexpr size_t kOutBlock = 1 << 20;
// Decoded blocks waiting for the writer: enough to ride out a slow file creation, little memory.
constexpr size_t kQueuedBlocks = 3;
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

// zlib's crc32_combine over lzma_crc32's polynomial (the same CRC-32): the CRC of A followed by
// B from those of A and B, for files whose parts were decoded on different threads.
uint32_t Gf2Times(const uint32_t* matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (; vector; vector >>= 1, ++matrix) {
    if (vector & 1)
      sum ^= *matrix;
  }
  return sum;
}
void Gf2Square(uint32_t* square, const uint32_t* matrix) {
  for (int n = 0; n < 32; ++n)
    square[n] = Gf2Times(matrix, matrix[n]);
}
uint32_t CrcCombine(uint32_t crc1, uint32_t crc2, uint64_t len2) {
  if (len2 == 0)
    return crc1;
  uint32_t even[32], odd[32];
  odd[0] = 0xedb88320u;
  for (uint32_t n = 1, row = 1; n < 32; ++n, row <<= 1)
    odd[n] = row;
  Gf2Square(even, odd);
  Gf2Square(odd, even);
  do {
    Gf2Square(even, odd);
    if (len2 & 1)
      crc1 = Gf2Times(even, crc1);
    len2 >>= 1;
    if (len2 == 0)
      break;
    Gf2Square(odd, even);
    if (len2 & 1)
      crc1 = Gf2Times(odd, crc1);
    len2 >>= 1;
  } while (len2 != 0);
  return crc1 ^ crc2;
}

// One file cut by a segment boundary: created before the segments are decoded, its parts
// written by whichever threads decode them.
struct SharedFile {
  DiskWriter::HeldFile held;
  std::mutex mutex;
  std::vector<std::pair<uint64_t, uint32_t>> parts;  // (offset in the file, CRC of the part)
  std::vector<uint64_t> part_sizes;
};

// The folder's streams laid end to end, and which entry each byte of output belongs to.
struct StreamLayout {
  const FolderCoding& folder;
  const std::vector<const ArchiveEntry*>& entries;
  std::vector<uint64_t> starts;
  std::vector<std::unique_ptr<SharedFile>> shared;  // per entry; set for files cut by a boundary

  StreamLayout(const FolderCoding& f, const std::vector<const ArchiveEntry*>& e)
      : folder(f), entries(e), starts(f.sizes.size()), shared(f.sizes.size()) {
    uint64_t at = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
      starts[i] = at;
      at += f.sizes[i];
    }
  }
  uint64_t End(size_t i) const { return starts[i] + folder.sizes[i]; }
};

// Writes the output of one stretch [begin, end) of the folder into the entries it covers.
class StretchWriter {
 public:
  StretchWriter(StreamLayout* layout, DiskWriter* writer, uint64_t begin, uint64_t end)
      : layout_(*layout), writer_(writer), at_(begin), end_(end) {
    // The first entry that starts in the stretch or runs into it.
    const auto& starts = layout_.starts;
    while (i_ < starts.size() && starts[i_] < begin && layout_.End(i_) <= begin)
      ++i_;
    if (i_ < starts.size() && starts[i_] < begin) {
      open_ = true;  // a part of a shared file begun in an earlier stretch
      part_start_ = begin;
    }
  }

  SzError Feed(const uint8_t* data, size_t size) {
    for (;;) {
      if (!open_) {
        // An entry starting at the stretch's end belongs to the next one (empty files at the
        // very end of the folder to the last).
        if (i_ >= layout_.starts.size() || layout_.starts[i_] != at_ ||
            (at_ == end_ && (layout_.folder.sizes[i_] != 0 || end_ != layout_.folder.unpack_size)))
          break;
        SzError err = Open();
        if (!err.ok())
          return err;
      }
      const uint64_t entry_end = layout_.End(i_);
      size_t n = static_cast<size_t>(std::min<uint64_t>(size, entry_end - at_));
      if (n > 0) {
        SzError err = Put(data, n);
        if (!err.ok())
          return Named(err);
        data += n;
        size -= n;
        at_ += n;
      }
      if (at_ < entry_end)
        break;
      SzError err = Close();
      if (!err.ok())
        return err;
    }
    if (size > 0)
      return Changed();  // output beyond the entries: cannot happen with sizes that add up
    return SzError::Ok();
  }

  // At the end of the stretch: what is open must be a shared file going on in the next one.
  SzError Finish() {
    SzError err = Feed(nullptr, 0);
    if (!err.ok())
      return err;
    if (at_ != end_)
      return SzError::Fail(EIO, "the data ends early");
    if (open_) {
      SharedFile* shared = layout_.shared[i_].get();
      if (!shared)
        return Changed();
      RecordPart(shared, i_);
      open_ = false;
    }
    return SzError::Ok();
  }

 private:
  const ArchiveEntry& Entry() const { return *layout_.entries[i_]; }
  SzError Named(const SzError& err) const {
    return SzError::Fail(err.code, "cannot extract '" + Entry().name + "': " + err.message);
  }

  SzError Open() {
    open_ = true;
    crc_ = 0;
    part_start_ = at_;
    link_.clear();
    if (layout_.shared[i_] || Entry().kind != EntryKind::kFile)
      return SzError::Ok();
    EntryPath path;
    SzError err = PathOf(Entry(), &path);
    return err.ok() ? writer_->BeginFile(path, Entry().meta) : err;
  }

  SzError Put(const uint8_t* data, size_t n) {
    crc_ = lzma_crc32(data, n, crc_);
    int64_t offset = static_cast<int64_t>(at_ - layout_.starts[i_]);
    if (SharedFile* shared = layout_.shared[i_].get())
      return DiskWriter::WritePart(shared->held, data, n, offset);
    if (Entry().kind == EntryKind::kFile)
      return writer_->Write(data, n, offset);
    link_.append(reinterpret_cast<const char*>(data), n);
    return SzError::Ok();
  }

  void RecordPart(SharedFile* shared, size_t i) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->parts.emplace_back(part_start_ - layout_.starts[i], crc_);
    shared->part_sizes.push_back(at_ - part_start_);
  }

  SzError Close() {
    open_ = false;
    const size_t i = i_++;
    const ArchiveEntry& entry = *layout_.entries[i];
    if (SharedFile* shared = layout_.shared[i].get()) {
      RecordPart(shared, i);
      return SzError::Ok();
    }
    if (entry.kind == EntryKind::kFile) {
      SzError err = writer_->EndFile();
      if (!err.ok())
        return SzError::Fail(err.code, "cannot extract '" + entry.name + "': " + err.message);
    }
    if (layout_.folder.has_crcs[i] && crc_ != layout_.folder.crcs[i])
      return SzError::Fail(EIO, "cannot extract '" + entry.name + "': CRC error");
    if (entry.kind == EntryKind::kSymlink) {
      // The target was checked from the first reading; the data must still say the same.
      if (link_ != entry.link_target)
        return Changed();
      EntryPath path;
      SzError err = PathOf(entry, &path);
      return err.ok() ? writer_->MakeSymlink(path, entry.link_target, entry.meta) : err;
    }
    return SzError::Ok();
  }

  StreamLayout& layout_;
  DiskWriter* writer_;
  uint64_t at_, end_;
  size_t i_ = 0;
  bool open_ = false;
  uint32_t crc_ = 0;
  uint64_t part_start_ = 0;
  std::string link_;
};

SzError WriteStreams(BlockQueue* queue,
                     StreamLayout* layout,
                     DiskWriter* writer,
                     const std::atomic<bool>& stop) {
  StretchWriter out(layout, writer, 0, layout->folder.unpack_size);
  std::vector<uint8_t> block;
  for (;;) {
    if (stop.load(std::memory_order_relaxed))
      return SzError::Fail(ECANCELED, "stopped");
    SzError result;
    if (!queue->Pop(&block, &result)) {
      if (!result.ok())
        return result;
      break;
    }
    SzError err = out.Feed(block.data(), block.size());
    if (!err.ok())
      return err;
  }
  return out.Finish();
}

// Decodes `part` (the whole folder, or one segment of it starting at `begin` of the output) on
// this thread and writes what it covers as it comes. Stops, failed, once `cancel` is set.
SzError DecodeStretch(const ReadAtFn& read_at,
                      const FolderCoding& part,
                      StreamLayout* layout,
                      DiskWriter* writer,
                      uint64_t begin,
                      const std::atomic<bool>& cancel) {
  StretchWriter out(layout, writer, begin, begin + part.unpack_size);
  SzError write_error;
  SzError err = DecodeFolder(read_at, part, [&](const uint8_t* data, size_t size) {
    write_error = out.Feed(data, size);
    return write_error.ok() && !cancel.load(std::memory_order_relaxed);
  });
  if (!write_error.ok())
    return write_error;
  return err.ok() ? out.Finish() : err;
}

}  // namespace

bool FindSegments(const ReadAtFn& read_at, const FolderCoding& folder, std::vector<Segment>* out) {
  out->clear();
  const uint64_t end = folder.pack_offset + folder.pack_size;
  uint64_t pos = folder.pack_offset, unpacked = 0;
  std::string header;
  while (pos < end) {
    if (!read_at(pos, std::min<uint64_t>(6, end - pos), &header))
      return false;
    const uint8_t control = static_cast<uint8_t>(header[0]);
    if (control == 0)
      break;
    uint64_t packed, size, header_size;
    bool reset;
    if (control == 1 || control == 2) {
      if (header.size() < 3)
        return false;
      size = ((static_cast<uint8_t>(header[1]) << 8) | static_cast<uint8_t>(header[2])) + 1u;
      packed = size;
      header_size = 3;
      reset = control == 1;
    } else if (control >= 0x80) {
      if (header.size() < 5)
        return false;
      size = ((uint64_t{control & 0x1fu} << 16) | (static_cast<uint8_t>(header[1]) << 8) |
              static_cast<uint8_t>(header[2])) +
             1;
      packed = ((static_cast<uint8_t>(header[3]) << 8) | static_cast<uint8_t>(header[4])) + 1u;
      const unsigned mode = (control >> 5) & 3;
      header_size = mode >= 2 ? 6 : 5;
      reset = mode == 3;
    } else {
      return false;
    }
    if (reset) {
      if (!out->empty()) {
        out->back().pack_size = pos - out->back().pack_offset;
        out->back().unpack_size = unpacked - out->back().unpack_offset;
      }
      out->push_back({pos, 0, unpacked, 0, 0});
    } else if (out->empty()) {
      return false;
    }
    if (control >= 0x80)
      out->back().coded += packed;
    pos += header_size + packed;
    unpacked += size;
  }
  if (out->empty() || pos > end || unpacked != folder.unpack_size)
    return false;
  out->back().pack_size = pos - out->back().pack_offset;
  out->back().unpack_size = unpacked - out->back().unpack_offset;
  return true;
}

namespace {

// Dictionaries of the segments decoded at once stay within this.
constexpr uint64_t kSegmentDictBudget = 64 << 20;

SzError ExtractSegments(const ReadAtFn& read_at,
                        StreamLayout* layout,
                        const std::vector<Segment>& segments,
                        DiskWriter* writer,
                        const std::atomic<bool>& stop,
                        int threads) {
  const FolderCoding& folder = layout->folder;
  // Files cut by a boundary are created first, so that every part has somewhere to go.
  SzError err;
  size_t next_cut = 1;
  for (size_t i = 0; i < layout->starts.size() && err.ok(); ++i) {
    while (next_cut < segments.size() && segments[next_cut].unpack_offset <= layout->starts[i])
      ++next_cut;
    if (next_cut >= segments.size() || layout->End(i) <= segments[next_cut].unpack_offset)
      continue;
    const ArchiveEntry& entry = *layout->entries[i];
    auto shared = std::make_unique<SharedFile>();
    EntryPath path;
    err = PathOf(entry, &path);
    if (err.ok())
      err = writer->BeginFile(path, entry.meta);
    if (err.ok()) {
      writer->HoldFile(&shared->held);
      layout->shared[i] = std::move(shared);
    }
  }

  uint64_t largest = 0;
  for (const Segment& s : segments)
    largest = std::max(largest, s.unpack_size);
  const uint64_t per_thread =
      NeededDict(largest, Lzma2DictOf(static_cast<uint8_t>(folder.props[0])));
  size_t count = std::min<size_t>(
      {static_cast<size_t>(std::max(threads, 1)), segments.size(),
       static_cast<size_t>(std::max<uint64_t>(1, kSegmentDictBudget / per_thread))});

  // The costliest segments first: the longest one bounds the whole, so it must not start last.
  std::vector<size_t> order(segments.size());
  for (size_t k = 0; k < order.size(); ++k)
    order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return segments[a].coded > segments[b].coded; });
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  SzError first_error = err;
  auto work = [&](DiskWriter* own) {
    for (size_t t; !failed.load() && !stop.load() && (t = next.fetch_add(1)) < segments.size();) {
      const Segment& seg = segments[order[t]];
      FolderCoding part = folder;
      part.pack_offset = seg.pack_offset;
      part.pack_size = seg.pack_size;
      part.unpack_size = seg.unpack_size;
      SzError e = DecodeStretch(read_at, part, layout, own, seg.unpack_offset, failed);
      if (!e.ok()) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (first_error.ok())
          first_error = std::move(e);
        failed.store(true);
      }
    }
  };
  if (first_error.ok()) {
    SzError forked = writer->RunForked(count, work);
    if (!forked.ok())
      first_error = std::move(forked);  // nothing ran, so nothing else was recorded
  }
  if (first_error.ok() && stop.load())
    first_error = SzError::Fail(ECANCELED, "stopped");

  // The cut files: their CRCs from the parts, then their times and modes.
  for (size_t i = 0; i < layout->shared.size(); ++i) {
    SharedFile* shared = layout->shared[i].get();
    if (!shared)
      continue;
    if (first_error.ok()) {
      std::vector<size_t> by_offset(shared->parts.size());
      for (size_t n = 0; n < by_offset.size(); ++n)
        by_offset[n] = n;
      std::sort(by_offset.begin(), by_offset.end(), [&](size_t a, size_t b) {
        return shared->parts[a].first < shared->parts[b].first;
      });
      uint32_t crc = 0;
      uint64_t covered = 0;
      for (size_t n : by_offset) {
        if (shared->parts[n].first != covered)
          break;
        crc = CrcCombine(crc, shared->parts[n].second, shared->part_sizes[n]);
        covered += shared->part_sizes[n];
      }
      const ArchiveEntry& entry = *layout->entries[i];
      if (covered != folder.sizes[i])
        first_error =
            SzError::Fail(EIO, "cannot extract '" + entry.name + "': the data ends early");
      else if (folder.has_crcs[i] && crc != folder.crcs[i])
        first_error = SzError::Fail(EIO, "cannot extract '" + entry.name + "': CRC error");
    }
    SzError end = writer->EndHeld(&shared->held);
    if (first_error.ok())
      first_error = std::move(end);
  }
  return first_error;
}

}  // namespace

uint64_t FolderDecodeMemory(const FolderCoding& folder) {
  uint32_t declared = 0;
  if (folder.method == FolderCoding::Method::kLzma2 && folder.props.size() == 1)
    declared = Lzma2DictOf(static_cast<uint8_t>(folder.props[0]));
  else if (folder.method == FolderCoding::Method::kLzma && folder.props.size() == 5)
    std::memcpy(&declared, folder.props.data() + 1, 4);
  return NeededDict(folder.unpack_size, declared) + kInBlock + kOutBlock +
         (kQueuedBlocks + 2) * kOutBlock;
}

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
                          const std::atomic<bool>& stop,
                          int threads) {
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
  StreamLayout layout(folder, entries);
  // Dictionary resets (7-Zip packing on several threads) split the stream into parts that
  // decode side by side. Links are not cut: their targets are read whole.
  std::vector<Segment> segments;
  if (threads > 1 && folder.method == FolderCoding::Method::kLzma2 && !folder.x86_filter &&
      FindSegments(read_at, folder, &segments) && segments.size() > 1) {
    bool links_whole = true;
    for (size_t i = 0, k = 1; i < entries.size(); ++i) {
      while (k < segments.size() && segments[k].unpack_offset <= layout.starts[i])
        ++k;
      if (entries[i]->kind == EntryKind::kSymlink && k < segments.size() &&
          layout.End(i) > segments[k].unpack_offset)
        links_whole = false;
    }
    if (links_whole)
      return ExtractSegments(read_at, &layout, segments, writer, stop, threads);
  }
  if (threads <= 1) {
    // No core to spare for a writer (several folders share the cores): decoding and writing on
    // this thread keeps the queue's blocks out of memory.
    return DecodeStretch(read_at, folder, &layout, writer, 0, stop);
  }
  BlockQueue queue;
  std::thread decoding([&] {
    queue.Close(DecodeFolder(read_at, folder, [&](const uint8_t* data, size_t size) {
      return !stop.load(std::memory_order_relaxed) && queue.Push(data, size);
    }));
  });
  SzError err = WriteStreams(&queue, &layout, writer, stop);
  queue.Cancel();
  decoding.join();
  return err;
}

}  // namespace sevenzip::plugin
