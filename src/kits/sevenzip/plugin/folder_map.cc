/*
 * Parses a 7z header to learn which folder holds each entry's data and how each folder is coded,
 * without unpacking the files themselves. Both public functions wrap their source as a read-at
 * callback for ParseWith, which finds the end header, unpacks it while it is itself encoded, and
 * walks its sections in a fixed order. The section readers share one Cursor that moves only
 * forward, and fill a StreamsInfo that is then matched against the file list. Input that does not
 * parse as expected gives false, and the caller's map is written only at the very end.
 */
#include "src/kits/sevenzip/plugin/folder_map.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "src/kits/sevenzip/plugin/native_file.h"

namespace sevenzip::plugin {
namespace {

// Property ids of the 7z header.
enum : uint8_t {
  // A zero byte closes a section or a property list. Each section reader consumes its own, so its
  // caller goes on with the id after it.
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0a,
  kFolder = 0x0b,
  kCodersUnpackSize = 0x0c,
  kNumUnpackStream = 0x0d,
  kEmptyStream = 0x0e,
  kEncodedHeader = 0x17,
};

// Offsets in the start header and in the pack info count from the end of these 32 bytes, so this
// is added before reading.
constexpr size_t kSignatureHeaderSize = 32;
// Headers of real archives are far smaller; this bounds what a hostile one can make us hold.
constexpr uint64_t kMaxHeaderSize = 64 << 20;
constexpr uint64_t kMaxCount = 1 << 24;

using ReadAt = std::function<bool(uint64_t offset, uint64_t size, std::string* out)>;

// Reads header bytes front to back. It keeps a reference, so the string must outlive it unchanged.
// pos_ never passes the end, so data_.size() - pos_ cannot wrap.
class Cursor {
 public:
  explicit Cursor(const std::string& data) : data_(data) {}

  bool Byte(uint8_t* out) {
    if (pos_ >= data_.size())
      return false;
    *out = static_cast<uint8_t>(data_[pos_++]);
    return true;
  }
  // The leading one bits of the first byte tell how many bytes follow, lowest first; the bits
  // below its first zero bit are the top of the value. The bytes 0x81 0x02 give 0x02 | (0x01 << 8)
  // = 258, 0x7f alone gives 127, and 0xff is followed by a full eight bytes.
  bool Number(uint64_t* out) {
    uint8_t first;
    if (!Byte(&first))
      return false;
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        value |= static_cast<uint64_t>(first & (mask - 1)) << (8 * i);
        *out = value;
        return true;
      }
      uint8_t b;
      if (!Byte(&b))
        return false;
      value |= static_cast<uint64_t>(b) << (8 * i);
      mask >>= 1;
    }
    *out = value;
    return true;
  }
  // A count the rest of the header cannot hold is a lie: every counted item takes a byte at
  // least (files and bit vectors a bit), so nothing is sized beyond what the bytes allow.
  bool Count(uint64_t* out) {
    return Number(out) && *out <= kMaxCount && *out / 8 <= data_.size() - pos_;
  }
  size_t left() const { return data_.size() - pos_; }
  // Compares with what is left instead of adding first, since pos_ + n could wrap for a size taken
  // from the header. On false the position stays put.
  bool Skip(uint64_t n) {
    if (n > data_.size() - pos_)
      return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  // Bits run from the highest down: the byte 0xa0 with n = 3 gives true, false, true. A last,
  // partly used byte is consumed whole.
  bool Bits(uint64_t n, std::vector<bool>* out) {
    out->assign(n, false);
    uint8_t b = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (i % 8 == 0 && !Byte(&b))
        return false;
      (*out)[i] = (b & (0x80 >> (i % 8))) != 0;
    }
    return true;
  }
  bool Digests(uint64_t n, std::vector<bool>* defined) { return DigestValues(n, defined, nullptr); }
  // Like Digests, keeping the values unless `values` is null.
  bool DigestValues(uint64_t n, std::vector<bool>* defined, std::vector<uint32_t>* values) {
    uint8_t all;
    if (!Byte(&all))
      return false;
    // A nonzero byte says that all n digests are present and no bit vector follows; after a zero
    // the vector tells which are. Only the present ones take four bytes each.
    if (all)
      defined->assign(n, true);
    else if (!Bits(n, defined))
      return false;
    if (values)
      values->assign(n, 0);
    for (uint64_t i = 0; i < n; ++i) {
      if (!(*defined)[i])
        continue;
      const char* p = Here();
      if (!Skip(4))
        return false;
      if (values)
        std::memcpy(&(*values)[i], p, 4);  // little-endian hosts only, as 7z itself
    }
    return true;
  }
  // May point at the end of the data, so callers take the pointer, let Skip confirm the length,
  // and only then read through it.
  const char* Here() const { return data_.data() + pos_; }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

struct Coder {
  std::string id;
  std::string props;
  uint64_t in_streams = 1;
  uint64_t out_streams = 1;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<uint64_t> unpack_sizes;  // one per coder output
  std::vector<uint64_t> bound_outputs;
  std::vector<uint64_t> bound_inputs;  // bound_inputs[i] reads bound_outputs[i]
  std::vector<uint64_t> packed_inputs;
  bool has_crc = false;
  uint32_t crc = 0;
  // Stays 1 when the archive leaves the stream counts out. 0 is accepted too: no entry then takes
  // data from this folder.
  uint64_t substreams = 1;
  // Per substream, once known.
  std::vector<uint64_t> sub_sizes;
  std::vector<bool> sub_has_crc;
  std::vector<uint32_t> sub_crcs;

  // The output no coder reads: the folder's result.
  uint64_t UnpackSize() const {
    // Outputs are numbered across all coders in reading order, so with sizes {900, 900} and
    // bound_outputs {0} the result is the size at index 1. ReadFolder stores one binding fewer
    // than there are outputs, so at least one is always unbound.
    for (size_t i = 0; i < unpack_sizes.size(); ++i) {
      bool bound = false;
      for (uint64_t b : bound_outputs)
        bound |= b == i;
      if (!bound)
        return unpack_sizes[i];
    }
    return 0;
  }
};

// The folders take their packed streams from pack_sizes in order, each as many as it has packed
// inputs.
struct StreamsInfo {
  uint64_t pack_pos = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

bool ReadFolder(Cursor* c, Folder* f) {
  uint64_t coders, total_in = 0, total_out = 0;
  if (!c->Count(&coders) || coders == 0 || coders > 64)
    return false;
  for (uint64_t i = 0; i < coders; ++i) {
    // The low four bits are the id's length, 0x10 says that stream counts follow, 0x20 that
    // properties do. An LZMA coder can start with 0x23: three id bytes, then a size and that many
    // property bytes.
    uint8_t flags;
    if (!c->Byte(&flags) || (flags & 0x80))
      return false;
    Coder coder;
    const char* id = c->Here();
    if (!c->Skip(flags & 0x0f))
      return false;
    coder.id.assign(id, flags & 0x0f);
    if ((flags & 0x10) && (!c->Count(&coder.in_streams) || !c->Count(&coder.out_streams) ||
                           coder.in_streams > 64 || coder.out_streams > 64)) {
      return false;
    }
    if (flags & 0x20) {
      uint64_t size;
      if (!c->Count(&size))
        return false;
      const char* props = c->Here();
      if (!c->Skip(size))
        return false;
      coder.props.assign(props, size);
    }
    total_in += coder.in_streams;
    total_out += coder.out_streams;
    f->coders.push_back(std::move(coder));
  }
  // All outputs but one feed an input, which takes total_out - 1 inputs. Without this test the
  // subtraction for `packed` below could wrap.
  if (total_out == 0 || total_in < total_out - 1)
    return false;
  for (uint64_t i = 0; i + 1 < total_out; ++i) {
    uint64_t in_index, out_index;
    if (!c->Number(&in_index) || !c->Number(&out_index))
      return false;
    // These indices are later only compared with others, not used as subscripts, so they are kept
    // just as read.
    f->bound_outputs.push_back(out_index);
    f->bound_inputs.push_back(in_index);
  }
  uint64_t packed = total_in - (total_out - 1);
  // The list is stored only when there are several. A filter over one LZMA coder has two inputs
  // and one binding, 2 - 1 = 1, so its packed input is worked out below.
  if (packed > 1) {
    for (uint64_t i = 0; i < packed; ++i) {
      uint64_t index;
      if (!c->Number(&index))
        return false;
      f->packed_inputs.push_back(index);
    }
  } else {
    // The one input no coder output feeds.
    for (uint64_t i = 0; i < total_in; ++i) {
      if (std::find(f->bound_inputs.begin(), f->bound_inputs.end(), i) == f->bound_inputs.end()) {
        f->packed_inputs.push_back(i);
        break;
      }
    }
  }
  // Only makes room: the sizes stand after the last folder's description, and ReadUnpackInfo fills
  // them in.
  f->unpack_sizes.resize(total_out);
  return true;
}

bool ReadUnpackInfo(Cursor* c, StreamsInfo* s) {
  uint8_t id;
  uint64_t count;
  uint8_t external;
  if (!c->Byte(&id) || id != kFolder || !c->Count(&count) || !c->Byte(&external) || external)
    return false;
  // Count admits up to eight items per byte left, which suits bit vectors but would allow far too
  // many Folder objects.
  if (count > c->left())  // a folder takes two bytes at least
    return false;
  s->folders.resize(count);
  for (Folder& f : s->folders) {
    if (!ReadFolder(c, &f))
      return false;
  }
  if (!c->Byte(&id) || id != kCodersUnpackSize)
    return false;
  for (Folder& f : s->folders) {
    for (uint64_t& size : f.unpack_sizes) {
      if (!c->Number(&size))
        return false;
    }
  }
  for (;;) {
    if (!c->Byte(&id))
      return false;
    if (id == kEnd)
      return true;
    if (id != kCrc)
      return false;
    uint8_t all;
    if (!c->Byte(&all))
      return false;
    std::vector<bool> defined(s->folders.size(), true);
    if (!all && !c->Bits(s->folders.size(), &defined))
      return false;
    for (size_t i = 0; i < s->folders.size(); ++i) {
      if (!defined[i])
        continue;
      const char* p = c->Here();
      if (!c->Skip(4))
        return false;
      s->folders[i].has_crc = true;
      std::memcpy(&s->folders[i].crc, p, 4);  // little-endian hosts only, as 7z itself
    }
  }
}

bool ReadSubStreamsInfo(Cursor* c, StreamsInfo* s) {
  uint8_t id;
  if (!c->Byte(&id))
    return false;
  uint64_t total = 0;
  if (id == kNumUnpackStream) {
    for (Folder& f : s->folders) {
      if (!c->Count(&f.substreams))
        return false;
      total += f.substreams;
    }
    if (!c->Byte(&id))
      return false;
  } else {
    total = s->folders.size();
  }
  if (total > kMaxCount)
    return false;
  if (id == kSize) {
    for (Folder& f : s->folders) {
      if (f.substreams == 0)
        continue;
      uint64_t sum = 0;
      // The last size is not stored but is what remains of the folder: for three streams in a
      // folder of 100 bytes, 30 and 50 are read and 20 is derived.
      for (uint64_t i = 1; i < f.substreams; ++i) {
        uint64_t size;
        if (!c->Number(&size))
          return false;
        f.sub_sizes.push_back(size);
        sum += size;
        // A sum that wrapped is smaller than what was just added; caught here, it cannot slip
        // under the folder's size below.
        if (sum < size)
          return false;
      }
      if (sum > f.UnpackSize())
        return false;
      f.sub_sizes.push_back(f.UnpackSize() - sum);
    }
    if (!c->Byte(&id))
      return false;
  }
  while (id != kEnd) {
    if (id != kCrc)
      return false;
    // A single stream whose folder has a CRC gets no digest of its own here. With one such folder
    // and another of three streams, three digests are read, and the loop below must skip the same
    // folders to stay in step.
    uint64_t unknown = 0;
    for (const Folder& f : s->folders)
      unknown += (f.substreams == 1 && f.has_crc) ? 0 : f.substreams;
    std::vector<bool> defined;
    std::vector<uint32_t> values;
    if (!c->DigestValues(unknown, &defined, &values) || !c->Byte(&id))
      return false;
    size_t at = 0;
    for (Folder& f : s->folders) {
      if (f.substreams == 1 && f.has_crc)
        continue;
      f.sub_has_crc.assign(defined.begin() + at, defined.begin() + at + f.substreams);
      f.sub_crcs.assign(values.begin() + at, values.begin() + at + f.substreams);
      at += f.substreams;
    }
  }
  return true;
}

// The pack, unpack and substreams sections are each optional but accepted only in this order;
// after each one, id already holds what follows it.
bool ReadStreamsInfo(Cursor* c, StreamsInfo* s) {
  uint8_t id;
  if (!c->Byte(&id))
    return false;
  if (id == kPackInfo) {
    uint64_t count;
    if (!c->Number(&s->pack_pos) || !c->Count(&count))
      return false;
    s->pack_sizes.assign(count, 0);
    for (;;) {
      if (!c->Byte(&id))
        return false;
      if (id == kEnd)
        break;
      if (id == kSize) {
        for (uint64_t& size : s->pack_sizes) {
          if (!c->Number(&size))
            return false;
        }
      } else if (id == kCrc) {
        // The packed streams' CRCs are read only to get past them.
        std::vector<bool> defined;
        if (!c->Digests(count, &defined))
          return false;
      } else {
        return false;
      }
    }
    if (!c->Byte(&id))
      return false;
  }
  if (id == kUnpackInfo) {
    if (!ReadUnpackInfo(c, s) || !c->Byte(&id))
      return false;
  }
  if (id == kSubStreamsInfo) {
    if (!ReadSubStreamsInfo(c, s) || !c->Byte(&id))
      return false;
  }
  return id == kEnd;
}

// Unpacks an encoded header: one folder of one LZMA, LZMA2 or copy coder.
bool DecodeHeader(const StreamsInfo& s, const ReadAt& read_at, std::string* out) {
  if (s.folders.size() != 1 || s.pack_sizes.empty() || s.folders[0].coders.size() != 1)
    return false;
  const Folder& f = s.folders[0];
  const Coder& coder = f.coders[0];
  uint64_t size = f.UnpackSize();
  if (size == 0 || size > kMaxHeaderSize || s.pack_sizes[0] > kMaxHeaderSize ||
      s.pack_pos > (uint64_t{1} << 62))
    return false;
  std::string packed;
  if (!read_at(kSignatureHeaderSize + s.pack_pos, s.pack_sizes[0], &packed))
    return false;
  if (coder.id == std::string(1, '\0')) {
    if (packed.size() < size)
      return false;
    *out = packed.substr(0, size);
  } else {
    // The second entry ends the filter list for liblzma.
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (coder.id == std::string("\x03\x01\x01", 3))
      filters[0].id = LZMA_FILTER_LZMA1;
    else if (coder.id == std::string("\x21", 1))
      filters[0].id = LZMA_FILTER_LZMA2;
    else
      return false;
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t*>(coder.props.data()),
                               coder.props.size()) != LZMA_OK) {
      return false;
    }
    // The archive names the dictionary size (up to 4 GiB); no distance in a header of `size`
    // bytes reaches further back than that, so a larger dictionary is only memory.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A 20000-byte header that declares 16 MiB gets 20000 bytes; a 100-byte one gets the
    // 4096-byte minimum.
    options->dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(
        size, LZMA_DICT_SIZE_MIN, std::max<uint64_t>(options->dict_size, LZMA_DICT_SIZE_MIN)));
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&strm, filters);
    // The options were allocated while decoding the properties and are released before the result
    // is tested, so the failing path frees them too.
    free(filters[0].options);
    if (ret != LZMA_OK)
      return false;
    out->assign(size, '\0');
    strm.next_in = reinterpret_cast<const uint8_t*>(packed.data());
    strm.avail_in = packed.size();
    strm.next_out = reinterpret_cast<uint8_t*>(out->data());
    strm.avail_out = out->size();
    do {
      ret = lzma_code(&strm, LZMA_RUN);
    } while (ret == LZMA_OK && strm.avail_out > 0 && strm.avail_in > 0);
    // A filled output is what counts: the data may have no end mark, so LZMA_OK is as good as
    // LZMA_STREAM_END here.
    bool full = strm.avail_out == 0;
    lzma_end(&strm);
    if (!full || (ret != LZMA_OK && ret != LZMA_STREAM_END))
      return false;
  }
  return !f.has_crc ||
         lzma_crc32(reinterpret_cast<const uint8_t*>(out->data()), out->size(), 0) == f.crc;
}

// The folders the plugin decodes itself: one LZMA or LZMA2 coder, or the x86 branch filter fed by
// one. Anything else (other codecs, encryption, several packed streams) is kOther.
FolderCoding CodingOf(const Folder& f) {
  FolderCoding coding;
  auto lzma_method = [](const Coder& c) {
    if (c.in_streams != 1 || c.out_streams != 1)
      return FolderCoding::Method::kOther;
    // The exact property lengths matter: the decoder's Init copies five bytes for LZMA and reads
    // the first one for LZMA2.
    if (c.id == std::string("\x03\x01\x01", 3) && c.props.size() == 5)
      return FolderCoding::Method::kLzma;
    if (c.id == std::string("\x21", 1) && c.props.size() == 1)
      return FolderCoding::Method::kLzma2;
    return FolderCoding::Method::kOther;
  };
  if (f.coders.size() == 1) {
    coding.method = lzma_method(f.coders[0]);
    coding.props = f.coders[0].props;
  } else if (f.coders.size() == 2 && f.coders[1].id == std::string("\x03\x03\x01\x03", 4) &&
             f.coders[1].in_streams == 1 && f.coders[1].out_streams == 1 &&
             f.coders[1].props.empty() && f.bound_inputs.size() == 1 && f.bound_inputs[0] == 1 &&
             f.bound_outputs[0] == 0 && f.packed_inputs.size() == 1 && f.packed_inputs[0] == 0 &&
             f.unpack_sizes.size() == 2 && f.unpack_sizes[0] == f.unpack_sizes[1]) {
    // Coder 1 (the filter) reads coder 0's output; coder 0 reads the packed stream.
    coding.method = lzma_method(f.coders[0]);
    coding.props = f.coders[0].props;
    // The filter rewrites bytes without changing their number, which is why the two sizes had to
    // agree.
    coding.x86_filter = true;
  }
  return coding;
}

// Every property carries its size, so names, times and the rest are skipped unread. Without an
// empty-stream property all files count as having data.
bool ReadFilesInfo(Cursor* c, std::vector<bool>* empty_stream, uint64_t* files) {
  if (!c->Count(files))
    return false;
  empty_stream->assign(*files, false);
  for (;;) {
    uint64_t type, size;
    if (!c->Number(&type))
      return false;
    if (type == kEnd)
      return true;
    if (!c->Number(&size))
      return false;
    if (type == kEmptyStream) {
      const char* start = c->Here();
      if (!c->Skip(size))
        return false;
      std::string field(start, size);
      Cursor fc(field);
      if (!fc.Bits(*files, empty_stream))
        return false;
    } else if (!c->Skip(size)) {
      return false;
    }
  }
}

bool ParseWith(const ReadAt& read_at, FolderMap* map) {
  std::string start;
  if (!read_at(0, kSignatureHeaderSize, &start) || start.compare(0, 6, "7z\xbc\xaf\x27\x1c") != 0)
    return false;
  uint64_t next_offset, next_size;
  std::memcpy(&next_offset, start.data() + 12, 8);
  std::memcpy(&next_size, start.data() + 20, 8);
  if (next_size == 0 || next_size > kMaxHeaderSize || next_offset > (uint64_t{1} << 62))
    return false;
  std::string header;
  if (!read_at(kSignatureHeaderSize + next_offset, next_size, &header))
    return false;
  // An encoded header may unpack to another encoded one. The limit lets a plain header sit under
  // at most four such layers.
  for (int depth = 0;; ++depth) {
    if (header.empty() || depth > 4)
      return false;
    if (static_cast<uint8_t>(header[0]) == kHeader)
      break;
    if (static_cast<uint8_t>(header[0]) != kEncodedHeader)
      return false;
    Cursor c(header);
    uint8_t id;
    StreamsInfo packed;
    std::string decoded;
    if (!c.Byte(&id) || !ReadStreamsInfo(&c, &packed) || !DecodeHeader(packed, read_at, &decoded))
      return false;
    header = std::move(decoded);
  }
  Cursor c(header);
  uint8_t id;
  // The first read takes the kHeader byte checked above, the second the id of the first section.
  if (!c.Byte(&id) || !c.Byte(&id))
    return false;
  if (id == kArchiveProperties) {
    for (;;) {
      uint64_t type, size;
      if (!c.Number(&type))
        return false;
      if (type == 0)
        break;
      if (!c.Number(&size) || !c.Skip(size))
        return false;
    }
    if (!c.Byte(&id))
      return false;
  }
  if (id == kAdditionalStreamsInfo)
    return false;  // not made by any current packer
  StreamsInfo main;
  if (id == kMainStreamsInfo) {
    if (!ReadStreamsInfo(&c, &main) || !c.Byte(&id))
      return false;
  }
  uint64_t files = 0;
  std::vector<bool> empty_stream;
  if (id == kFilesInfo) {
    if (!ReadFilesInfo(&c, &empty_stream, &files) || !c.Byte(&id))
      return false;
  }
  if (id != kEnd)
    return false;

  // Streams go to the entries with data in order. With 2, 0 and 1 streams in three folders and the
  // second of four entries empty, entry_folder becomes 0, kNoFolder, 0, 2.
  FolderMap result;
  size_t folder = 0;
  uint64_t left = main.folders.empty() ? 0 : main.folders[0].substreams;
  for (uint64_t i = 0; i < files; ++i) {
    if (empty_stream[i]) {
      result.entry_folder.push_back(FolderMap::kNoFolder);
      continue;
    }
    // A loop and not a single step, because folders without streams may stand in between.
    while (left == 0 && folder < main.folders.size()) {
      ++folder;
      left = folder < main.folders.size() ? main.folders[folder].substreams : 0;
    }
    if (folder >= main.folders.size())
      return false;
    result.entry_folder.push_back(static_cast<int>(folder));
    --left;
  }
  // Every stream belongs to exactly one entry.
  while (left == 0 && folder + 1 < main.folders.size()) {
    ++folder;
    left = main.folders[folder].substreams;
  }
  // Streams left without an entry mean that the file list and the folders disagree, so the mapping
  // is given up.
  if (left != 0)
    return false;
  // Packed streams lie end to end: with pack_pos 0 and one-stream folders of 500 and 300 bytes,
  // the folders start at 32 and 532.
  uint64_t pack_index = 0, pack_offset = kSignatureHeaderSize + main.pack_pos;
  for (Folder& f : main.folders) {
    result.folder_size.push_back(f.UnpackSize());
    if (f.sub_sizes.empty() && f.substreams == 1)
      f.sub_sizes.push_back(f.UnpackSize());
    // The only stream is the whole folder, so the folder's CRC is also the stream's.
    if (f.sub_has_crc.empty() && f.substreams == 1 && f.has_crc) {
      f.sub_has_crc.push_back(true);
      f.sub_crcs.push_back(f.crc);
    }
    FolderCoding coding = CodingOf(f);
    coding.unpack_size = f.UnpackSize();
    coding.has_crc = f.has_crc;
    coding.crc = f.crc;
    coding.sizes = f.sub_sizes;
    coding.has_crcs = f.sub_has_crc;
    coding.crcs = f.sub_crcs;
    // CanDecodeFolder wants these lists as long as the sizes, so streams without a stored CRC get
    // a false and a 0.
    coding.has_crcs.resize(f.sub_sizes.size(), false);
    coding.crcs.resize(f.sub_sizes.size(), 0);
    // With several streams and no stored sizes the cuts between entries are unknown, so the folder
    // is not decoded by the plugin itself.
    if (f.sub_sizes.size() != f.substreams)
      coding.method = FolderCoding::Method::kOther;
    uint64_t packed = f.packed_inputs.empty() ? 1 : f.packed_inputs.size();
    if (pack_index + packed > main.pack_sizes.size())
      return false;
    coding.pack_offset = pack_offset;
    coding.pack_size = main.pack_sizes[pack_index];
    if (packed != 1)
      coding.method = FolderCoding::Method::kOther;
    for (uint64_t i = 0; i < packed; ++i) {
      pack_offset += main.pack_sizes[pack_index++];
      if (pack_offset > (uint64_t{1} << 62))
        return false;
    }
    result.folders.push_back(std::move(coding));
  }
  *map = std::move(result);
  return true;
}

}  // namespace

bool ParseFolderMap(const std::string& archive, FolderMap* map) {
  return ParseWith(
      [&archive](uint64_t offset, uint64_t size, std::string* out) {
        // Testing the offset first keeps the subtraction from wrapping, and no offset + size is
        // formed that could overflow.
        if (offset > archive.size() || size > archive.size() - offset)
          return false;
        *out = archive.substr(offset, size);
        return true;
      },
      map);
}

bool ReadFolderMap(const std::string& archive_path, FolderMap* map) {
  ReadAtFn read_at = OpenFileForReadAt(archive_path);
  return read_at && ParseWith(read_at, map);
}

}  // namespace sevenzip::plugin
