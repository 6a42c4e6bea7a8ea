/*
 * Builds a 7z archive in memory and writes it out in one go, and turns a directory tree into the
 * entries for such an archive. The result is a 32-byte signature header, the files' bytes back to
 * back, then the header describing them. Header and WriteWindows7z walk the entries in the same
 * order, and that order alone ties sizes, CRCs and names to the data. Nothing is compressed, so
 * packed and unpacked sizes are equal.
 */
#include "tests/e2e/windows_7z.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Property ids of the 7z header.
enum : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kSubStreamsInfo = 0x08,
  kCodersUnpackSize = 0x0C,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
};

constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
// 2001-09-09 01:46:40 UTC as a FILETIME (100 ns units since 1601).
constexpr uint64_t kFileTime = 116444736000000000ull + 1000000000ull * 10000000ull;

// zlib takes the length as a uInt, so the data must stay below 4 GiB.
uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The variable-length number: the count of leading one bits in the first byte says how many
// little-endian bytes follow; the first byte's remaining bits are the value's highest ones.
void PutNumber(std::string& out, uint64_t value) {
  uint8_t first = 0;
  uint8_t mask = 0x80;
  int extra = 0;
  // Each round tries one more following byte. For 300, one byte (below 128) is too small, so the
  // top bit is set; 300 is below 16384, so the high part 300 >> 8 = 1 joins the first byte, giving
  // 81 2C. From 2^56 up no round matches: the first byte is FF and all eight bytes follow.
  for (; extra < 8; ++extra) {
    if (value < (uint64_t{1} << (7 * (extra + 1)))) {
      first |= static_cast<uint8_t>(value >> (8 * extra));
      break;
    }
    first |= mask;
    mask >>= 1;
  }
  out.push_back(static_cast<char>(first));
  PutLittle(out, value, extra);
}

// The first entry takes the highest bit of the first byte, and unused low bits stay zero: true,
// false, true becomes A0.
std::string Bits(const std::vector<bool>& bits) {
  std::string out((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i])
      out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

// The size in front of the data lets a reader step over a property it does not know.
void PutProperty(std::string& out, uint8_t id, const std::string& data) {
  out.push_back(static_cast<char>(id));
  PutNumber(out, data.size());
  out += data;
}

std::string Utf16LeName(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, len = 2;
    }
    // The bound on i + k keeps a sequence cut off at the end of the name from reading past it. For
    // C3 A9 the lead byte leaves 3, and (3 << 6) | 0x29 gives U+00E9.
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    // Code points above FFFF need a surrogate pair: U+1F600 leaves F600 after the subtraction,
    // which splits into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      PutLittle(out, 0xD800 + (cp >> 10), 2);
      PutLittle(out, 0xDC00 + (cp & 0x3FF), 2);
    } else {
      PutLittle(out, cp, 2);
    }
  }
  // Names are stored one after another without lengths, so this zero unit is what separates them.
  PutLittle(out, 0, 2);
  return out;
}

std::string Header(const std::vector<Windows7zEntry>& entries) {
  std::vector<const Windows7zEntry*> streams;
  for (const Windows7zEntry& e : entries) {
    // Only files with content own a stream and a folder; directories and empty files are described
    // by the bit vectors further down.
    if (!e.directory && !e.data.empty())
      streams.push_back(&e);
  }
  std::string h;
  h.push_back(kHeader);
  // Without any content the whole streams section is left out.
  if (!streams.empty()) {
    h.push_back(kMainStreamsInfo);
    h.push_back(kPackInfo);
    PutNumber(h, 0);  // the packed streams start right after the signature header
    PutNumber(h, streams.size());
    h.push_back(kSize);
    for (const Windows7zEntry* e : streams)
      PutNumber(h, e->data.size());
    h.push_back(kEnd);
    h.push_back(kUnpackInfo);
    h.push_back(kFolder);
    PutNumber(h, streams.size());
    h.push_back(0);  // folders follow here
    for (size_t i = 0; i < streams.size(); ++i) {
      PutNumber(h, 1);    // one coder
      h.push_back(0x01);  // simple coder, one id byte, no properties
      h.push_back(0x00);  // Copy
    }
    h.push_back(kCodersUnpackSize);
    for (const Windows7zEntry* e : streams)
      PutNumber(h, e->data.size());
    h.push_back(kCrc);
    h.push_back(1);  // all defined
    for (const Windows7zEntry* e : streams)
      PutLittle(h, Crc32(e->data), 4);
    h.push_back(kEnd);
    // One file per folder: sizes and CRCs are the folders' own, but readers expect the section.
    h.push_back(kSubStreamsInfo);
    h.push_back(kEnd);
    // The end mark before this one closes the substreams section, this one the main streams info.
    h.push_back(kEnd);
  }

  h.push_back(kFilesInfo);
  PutNumber(h, entries.size());
  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;
  for (const Windows7zEntry& e : entries) {
    // empty_stream has a bit for each entry, empty_file only for those without a stream. A folder,
    // a full file and an empty file give 1,0,1 (A0) and 0,1 (40), which is how a reader tells the
    // empty file from the folder.
    const bool empty = e.directory || e.data.empty();
    empty_stream.push_back(empty);
    if (empty)
      empty_file.push_back(!e.directory);
  }
  if (std::count(empty_stream.begin(), empty_stream.end(), true) > 0) {
    PutProperty(h, kEmptyStream, Bits(empty_stream));
    if (std::count(empty_file.begin(), empty_file.end(), true) > 0)
      PutProperty(h, kEmptyFile, Bits(empty_file));
  }
  std::string names(1, '\0');  // not external
  for (const Windows7zEntry& e : entries)
    names += Utf16LeName(e.name);
  PutProperty(h, kName, names);
  std::string times = {1, 0};  // all defined, not external
  for (size_t i = 0; i < entries.size(); ++i)
    PutLittle(times, kFileTime, 8);
  PutProperty(h, kMTime, times);
  std::string attributes = {1, 0};
  for (const Windows7zEntry& e : entries)
    PutLittle(attributes, e.directory ? kAttributeDirectory : kAttributeArchive, 4);
  PutProperty(h, kWinAttributes, attributes);
  h.push_back(kEnd);
  h.push_back(kEnd);
  return h;
}

}  // namespace

void WriteWindows7z(const fs::path& archive, const std::vector<Windows7zEntry>& entries) {
  std::string packed;
  // Empty files add nothing here, so the bytes line up with the streams that Header lists.
  for (const Windows7zEntry& e : entries) {
    if (!e.directory)
      packed += e.data;
  }
  const std::string header = Header(entries);
  // These 20 bytes locate and check the header. Their own CRC goes in front of them, so they have
  // to be complete before it is computed.
  std::string start;
  PutLittle(start, packed.size(), 8);  // next header offset, from the end of the signature header
  PutLittle(start, header.size(), 8);
  PutLittle(start, Crc32(header), 4);
  std::string out = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C', 0, 4};
  PutLittle(out, Crc32(start), 4);
  out += start + packed + header;
  std::ofstream file(archive, std::ios::binary | std::ios::trunc);
  file << out;
  // The stream keeps its error state, so this one check covers a failed open as well as a failed
  // write.
  if (!file.flush())
    throw std::runtime_error("cannot write " + archive.string());
}

std::vector<Windows7zEntry> Windows7zEntriesOf(const fs::path& dir) {
  std::vector<Windows7zEntry> folders;
  std::vector<Windows7zEntry> files;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(item.path(), dir).generic_string();
    if (item.is_directory()) {
      folders.push_back({name, true, ""});
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      std::stringstream data;
      data << in.rdbuf();
      files.push_back({name, false, data.str()});
    }
  }
  // Directory iteration has no fixed order; sorting makes the same tree give the same archive. A
  // parent's name is a prefix of its children's, so "a" comes before "a/b".
  auto by_name = [](const Windows7zEntry& a, const Windows7zEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

}  // namespace e2e
