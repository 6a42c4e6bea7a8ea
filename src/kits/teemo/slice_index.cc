/*
 * Stores the progress of a download as a small binary file and reads it back only if it is intact.
 * EncodeIndex writes the magic, version, fields and slices, then an MD5 of all that; DecodeIndex
 * checks in the reverse spirit, digest first, then fields, then whether the slices fit together.
 * The file functions wrap these two and replace the index through a temporary file.
 */
#include "src/kits/teemo/slice_index.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/kits/teemo/file_ops.h"

namespace teemo {
namespace {

constexpr char kMagic[8] = {'T', 'E', 'E', 'M', 'O', 'I', 'D', 'X'};
constexpr uint32_t kVersion = 1;
constexpr size_t kDigestSize = 16;
constexpr size_t kMaxIndexSize = 16 << 20;

// Writes the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutI64(std::string& out, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}
// The length goes first, so the text may contain any byte and needs no terminator.
void PutStr(std::string& out, const std::string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

std::string Digest(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(md), kDigestSize);
}

// Reads the fields from the front of a view and drops what it has read. A failed Str may already
// have consumed its length, so decoding must stop at the first false.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  bool U32(uint32_t* v) {
    if (d_.size() < 4)
      return false;
    *v = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended into the
    // higher bits.
    for (int i = 0; i < 4; ++i)
      *v |= uint32_t(static_cast<unsigned char>(d_[i])) << (8 * i);
    d_.remove_prefix(4);
    return true;
  }
  bool I64(int64_t* v) {
    if (d_.size() < 8)
      return false;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
      u |= uint64_t(static_cast<unsigned char>(d_[i])) << (8 * i);
    d_.remove_prefix(8);
    *v = static_cast<int64_t>(u);
    return true;
  }
  bool Str(std::string* s) {
    uint32_t n = 0;
    // The stored length is compared with what is left before any text is copied.
    if (!U32(&n) || d_.size() < n)
      return false;
    s->assign(d_.substr(0, n));
    d_.remove_prefix(n);
    return true;
  }
  bool empty() const { return d_.empty(); }

 private:
  std::string_view d_;
};

// The slices must cover 0 to total in order, without gap or overlap: 0-500 and 500-1000 fit a
// total of 1000, but 0-500 and 600-1000 do not. An empty file still needs one slice, 0-0.
bool Consistent(const IndexRecord& r) {
  if (r.total < 0 || r.slices.empty())
    return false;
  int64_t at = 0;
  for (const Slice& s : r.slices) {
    if (s.begin != at || s.end < s.begin || s.done < 0 || s.done > s.size())
      return false;
    at = s.end;
  }
  return at == r.total;
}

}  // namespace

std::string EncodeIndex(const IndexRecord& record) {
  std::string out(kMagic, sizeof(kMagic));
  PutU32(out, kVersion);
  PutStr(out, record.url);
  PutI64(out, record.total);
  PutStr(out, record.etag);
  PutStr(out, record.last_modified);
  PutU32(out, static_cast<uint32_t>(record.slices.size()));
  for (const Slice& s : record.slices) {
    PutI64(out, s.begin);
    PutI64(out, s.end);
    PutI64(out, s.done);
  }
  // The argument is digested before the append, so the digest covers everything except itself.
  out += Digest(out);
  return out;
}

std::optional<IndexRecord> DecodeIndex(std::string_view bytes) {
  // The minimum size also keeps the subtraction below from wrapping around.
  if (bytes.size() < sizeof(kMagic) + kDigestSize ||
      memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
    return std::nullopt;
  }
  std::string_view body = bytes.substr(0, bytes.size() - kDigestSize);
  if (Digest(body) != bytes.substr(body.size()))
    return std::nullopt;
  Reader in(body.substr(sizeof(kMagic)));
  IndexRecord r;
  uint32_t version = 0, count = 0;
  if (!in.U32(&version) || version != kVersion || !in.Str(&r.url) || !in.I64(&r.total) ||
      !in.Str(&r.etag) || !in.Str(&r.last_modified) || !in.U32(&count)) {
    return std::nullopt;
  }
  // No memory is set aside from the count itself; one that is too high ends at the first slice
  // that cannot be read.
  for (uint32_t i = 0; i < count; ++i) {
    Slice s;
    if (!in.I64(&s.begin) || !in.I64(&s.end) || !in.I64(&s.done))
      return std::nullopt;
    r.slices.push_back(s);
  }
  // Bytes left over after the last slice make the index invalid too.
  if (!in.empty() || !Consistent(r))
    return std::nullopt;
  return r;
}

bool WriteIndexFile(const std::string& path, const IndexRecord& record) {
  std::string tmp = path + "~";
  // The old index is untouched until the rename, so a failed write leaves it usable.
  if (!WriteWholeFile(tmp, EncodeIndex(record)) || !RenameOver(tmp, path)) {
    RemoveFile(tmp);
    return false;
  }
  return true;
}

std::optional<IndexRecord> ReadIndexFile(const std::string& path) {
  std::optional<std::string> data = ReadWholeFile(path, kMaxIndexSize);
  if (!data)
    return std::nullopt;
  return DecodeIndex(*data);
}

void RemoveIndexFile(const std::string& path) {
  RemoveFile(path);
  // A temporary can remain if the process ended between writing and renaming it.
  RemoveFile(path + "~");
}

}  // namespace teemo
