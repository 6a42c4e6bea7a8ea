/*
 * Converts a ShellLink to the bytes of a Windows .lnk file and back. The encoder writes a fixed
 * header, a LinkInfo block with the target, the optional strings, an optional property store block
 * with the application id, and a closing zero. The decoder walks the same sequence with one
 * cursor, and the header's flags tell it which parts are there. A main part that does not fit the
 * data makes it return nullopt, while a malformed extra block only ends the scan and keeps what
 * was read.
 */
#include "src/platform/shell_link.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "src/platform/text.h"

namespace platform {

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// These bits announce which parts follow the header. A bit without its part, or a part without its
// bit, would make a reader take the wrong bytes for everything after it.
enum LinkFlags : uint32_t {
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
// Nine 32-bit fields, 36 bytes; the last two are the Unicode offsets, which shorter headers lack.
constexpr uint32_t kLinkInfoHeaderSize = 0x24;  // with the Unicode path offsets
constexpr uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr uint32_t kPropertyStorageVersion = 0x53505331;  // "1SPS"
// PKEY_AppUserModel_ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5, as stored (little-endian).
constexpr uint8_t kAppUserModelFormat[16] = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                                             0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
constexpr uint32_t kAppUserModelIdProperty = 5;
constexpr uint16_t kVtLpwstr = 0x1F;

void Put16(std::string* o, uint16_t v) {
  o->push_back(static_cast<char>(v & 0xFF));
  o->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* o, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    o->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Does no bounds check, so the caller must know that at + 1 lies inside b. The casts to uint8_t
// keep bytes from 0x80 up from being sign-extended where char is signed.
uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t Get32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}

std::string Utf16(const std::wstring& s) {
  std::vector<uint8_t> bytes = WideToUtf16Le(s);
  return std::string(bytes.begin(), bytes.end());
}

// ANSI form of a path: non-ASCII characters cannot be expressed and become '?'.
std::string Ansi(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s)
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The count is in UTF-16 units, not bytes, and no terminator is written: "abc" becomes 3 followed
// by six bytes.
void PutCountedString(std::string* o, const std::wstring& s) {
  std::string u = Utf16(s);
  Put16(o, static_cast<uint16_t>(u.size() / 2));
  o->append(u);
}

// Extra data block with one serialized property storage holding the application id.
std::string AppUserModelIdBlock(const std::wstring& aumid) {
  std::string chars = Utf16(aumid) + std::string(2, '\0');
  // Pads the characters with zeros to a multiple of 4: "ab" with its terminator is 6 bytes and
  // becomes 8.
  chars.resize((chars.size() + 3) / 4 * 4, '\0');
  std::string value;
  Put32(&value, 0);  // size, set below
  Put32(&value, kAppUserModelIdProperty);
  value.push_back('\0');
  Put16(&value, kVtLpwstr);
  Put16(&value, 0);
  // Counts the terminator but not the padding, so a reader can tell the two apart.
  Put32(&value, static_cast<uint32_t>(aumid.size() + 1));
  value += chars;
  const uint32_t value_size = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i)
    value[i] = static_cast<char>((value_size >> (8 * i)) & 0xFF);

  std::string storage;
  Put32(&storage, static_cast<uint32_t>(4 + 4 + 16 + value.size() + 4));
  Put32(&storage, kPropertyStorageVersion);
  storage.append(reinterpret_cast<const char*>(kAppUserModelFormat), 16);
  storage += value;
  Put32(&storage, 0);  // end of values

  std::string block;
  Put32(&block, static_cast<uint32_t>(8 + storage.size() + 4));
  Put32(&block, kPropertyStoreSignature);
  block += storage;
  Put32(&block, 0);  // end of storages
  return block;
}

// The application id from a property store block's data [at, end); empty when it has none.
std::wstring ReadAppUserModelId(const std::string& b, size_t at, size_t end) {
  while (at + 24 <= end) {
    const size_t storage_size = Get32(b, at);
    // A storage needs at least size, version and format id, 24 bytes. Stopping below that also
    // keeps a size of 0 from holding the loop in place.
    if (storage_size < 24 || at + storage_size > end)
      break;
    const bool wanted = std::memcmp(b.data() + at + 8, kAppUserModelFormat, 16) == 0;
    // 17 bytes precede the characters: size 4, id 4, reserved 1, type 2, padding 2 and count 4.
    // That puts the type at v + 9, the count at v + 13 and the text at v + 17.
    for (size_t v = at + 24; wanted && v + 17 <= at + storage_size;) {
      const size_t value_size = Get32(b, v);
      // The zero that closes the list of values ends the loop here as well.
      if (value_size < 4 || v + value_size > at + storage_size)
        break;
      if (Get32(b, v + 4) == kAppUserModelIdProperty && value_size >= 17 &&
          Get16(b, v + 9) == kVtLpwstr) {
        size_t chars = Get32(b, v + 13);
        // The stored count is cut to what the value can hold. For "ab" the value of 25 bytes has
        // room for 4 units and the count is 3; the terminator among them is trimmed below.
        chars = std::min(chars, (value_size - 17) / 2);
        std::wstring id =
            Utf16LeToWide(reinterpret_cast<const uint8_t*>(b.data() + v + 17), chars * 2);
        while (!id.empty() && id.back() == L'\0')
          id.pop_back();
        return id;
      }
      v += value_size;
    }
    at += storage_size;
  }
  return std::wstring();
}

}  // namespace

std::string EncodeShellLink(const ShellLink& link) {
  // LinkInfo is written even for an empty target, and the strings are UTF-16, so these two bits
  // are always set.
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!link.description.empty())
    flags |= kHasName;
  if (!link.working_dir.empty())
    flags |= kHasWorkingDir;
  if (!link.arguments.empty())
    flags |= kHasArguments;
  if (!link.icon_location.empty())
    flags |= kHasIconLocation;

  std::string out;
  // The header fields must add up to kHeaderSize: 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 12 = 76.
  Put32(&out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), 16);
  Put32(&out, flags);
  Put32(&out, 0x20);                // FILE_ATTRIBUTE_ARCHIVE
  out.append(24, '\0');             // creation, access and write times
  Put32(&out, 0);                   // file size
  Put32(&out, 0);                   // icon index
  Put32(&out, 1);                   // SW_SHOWNORMAL
  out.append(2 + 2 + 4 + 4, '\0');  // hot key and reserved

  // LinkInfo: header, VolumeID, ANSI base path, common suffix, then the Unicode forms.
  std::string volume;
  // 17 bytes: four 32-bit fields, then at offset 0x10 an empty label that is just its terminator.
  Put32(&volume, 0x11);  // VolumeIDSize
  Put32(&volume, 3);     // DRIVE_FIXED
  Put32(&volume, 0);     // serial
  Put32(&volume, 0x10);  // label offset
  volume.push_back('\0');
  std::string ansi_path = Ansi(link.target) + '\0';
  std::string ansi_suffix(1, '\0');
  std::string uni_path = Utf16(link.target) + std::string(2, '\0');
  std::string uni_suffix(2, '\0');
  // Offsets count from the start of LinkInfo, not of the file. For the target C:\a the volume is
  // at 36, the ANSI path at 53, the suffix at 58, the Unicode path at 59 and its suffix at 69,
  // which makes 71 bytes in all.
  uint32_t volume_at = kLinkInfoHeaderSize;
  uint32_t path_at = volume_at + static_cast<uint32_t>(volume.size());
  uint32_t suffix_at = path_at + static_cast<uint32_t>(ansi_path.size());
  uint32_t uni_path_at = suffix_at + static_cast<uint32_t>(ansi_suffix.size());
  uint32_t uni_suffix_at = uni_path_at + static_cast<uint32_t>(uni_path.size());
  uint32_t info_size = uni_suffix_at + static_cast<uint32_t>(uni_suffix.size());
  Put32(&out, info_size);
  Put32(&out, kLinkInfoHeaderSize);
  Put32(&out, kVolumeIdAndLocalBasePath);
  Put32(&out, volume_at);
  Put32(&out, path_at);
  Put32(&out, 0);  // no network relative link
  Put32(&out, suffix_at);
  Put32(&out, uni_path_at);
  Put32(&out, uni_suffix_at);
  // The pieces must be joined in the order in which the offsets above were added up.
  out += volume + ansi_path + ansi_suffix + uni_path + uni_suffix;

  // The strings carry no tag of their own; only this order tells them apart, and DecodeShellLink
  // reads them in the same one.
  if (flags & kHasName)
    PutCountedString(&out, link.description);
  if (flags & kHasWorkingDir)
    PutCountedString(&out, link.working_dir);
  if (flags & kHasArguments)
    PutCountedString(&out, link.arguments);
  if (flags & kHasIconLocation)
    PutCountedString(&out, link.icon_location);
  if (!link.app_user_model_id.empty())
    out += AppUserModelIdBlock(link.app_user_model_id);
  Put32(&out, 0);  // terminal block
  return out;
}

std::optional<ShellLink> DecodeShellLink(const std::string& b) {
  // The shortest accepted input is a header plus the 4 bytes of a terminal block.
  if (b.size() < kHeaderSize + 4 || Get32(b, 0) != kHeaderSize ||
      std::memcmp(b.data() + 4, kLinkClsid, 16) != 0) {
    return std::nullopt;
  }
  uint32_t flags = Get32(b, 20);
  size_t at = kHeaderSize;
  ShellLink link;
  if (flags & 0x1) {  // HasLinkTargetIDList: skip it
    if (at + 2 > b.size())
      return std::nullopt;
    // The list's length field does not count its own two bytes.
    at += 2 + Get16(b, at);
  }
  if (flags & kHasLinkInfo) {
    // 0x1C is the header without Unicode offsets, the least that must be there before its fields
    // are read.
    if (at + 0x1C > b.size())
      return std::nullopt;
    uint32_t size = Get32(b, at);
    uint32_t header = Get32(b, at + 4);
    // Since size is at least header, the offset fields that the header claims to have also lie
    // inside the block.
    if (at + size > b.size() || size < header)
      return std::nullopt;
    if (header >= 0x24) {
      size_t p = at + Get32(b, at + 28);
      // Stops at a zero unit or at the end of the block, so a path without a terminator does not
      // run into the data after it.
      while (p + 1 < at + size && (b[p] || b[p + 1])) {
        link.target.push_back(static_cast<wchar_t>(Get16(b, p)));
        p += 2;
      }
    } else {
      // The local path's offset comes from the file: it must stay inside this block.
      const size_t end = at + size;
      if (size < 20)
        return std::nullopt;
      size_t p = at + Get32(b, at + 16);
      if (p >= end)
        return std::nullopt;
      size_t n = 0;
      while (p + n < end && b[p + n])
        ++n;
      link.target = Utf8ToWide(b.substr(p, n));
    }
    at += size;
  }
  // Reads one counted string at the cursor and moves past it. When the count or the characters do
  // not fit, it returns false and leaves the cursor where it was.
  auto read_string = [&](std::wstring* out) {
    if (at + 2 > b.size())
      return false;
    size_t chars = Get16(b, at);
    if (at + 2 + chars * 2 > b.size())
      return false;
    *out = Utf16LeToWide(reinterpret_cast<const uint8_t*>(b.data() + at + 2), chars * 2);
    at += 2 + chars * 2;
    return true;
  };
  std::wstring relative;
  if ((flags & kHasName) && !read_string(&link.description))
    return std::nullopt;
  // The encoder does not write this string, but links from other programs may have it. It is read
  // so that the cursor reaches the strings behind it, and its text is dropped.
  if ((flags & 0x8) && !read_string(&relative))
    return std::nullopt;
  if ((flags & kHasWorkingDir) && !read_string(&link.working_dir))
    return std::nullopt;
  if ((flags & kHasArguments) && !read_string(&link.arguments))
    return std::nullopt;
  if ((flags & kHasIconLocation) && !read_string(&link.icon_location))
    return std::nullopt;
  // Extra data blocks up to the terminal block.
  while (at + 8 <= b.size()) {
    const size_t block_size = Get32(b, at);
    // The terminal block is a size of 0, so the normal end of the file leaves the loop here too.
    if (block_size < 8 || at + block_size > b.size())
      break;
    if (Get32(b, at + 4) == kPropertyStoreSignature)
      link.app_user_model_id = ReadAppUserModelId(b, at + 8, at + block_size);
    at += block_size;
  }
  return link;
}

}  // namespace platform
