#include "src/platform/smbios.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "src/platform/text.h"

namespace platform {

namespace {

// The strings of a structure follow its formatted area; index 1 is the first, 0 means none.
std::string SmbiosString(const uint8_t* strings, const uint8_t* end, uint8_t index) {
  if (index == 0)
    return {};
  const uint8_t* p = strings;
  for (unsigned i = 1; p < end && *p; ++i) {
    const uint8_t* s = p;
    while (p < end && *p)
      ++p;
    if (i == index)
      return std::string(TrimString(std::string(s, p)));
    ++p;
  }
  return {};
}

}  // namespace

DmiInfo ParseRawSmbios(const uint8_t* data, size_t size) {
  DmiInfo out;
  if (size < 8)
    return out;
  uint32_t length = 0;
  std::memcpy(&length, data + 4, 4);
  const uint8_t* p = data + 8;
  const uint8_t* end = p + std::min<size_t>(length, size - 8);
  while (end - p >= 4) {
    const uint8_t type = p[0];
    const uint8_t formatted = p[1];
    if (formatted < 4 || formatted > end - p)
      break;
    const uint8_t* strings = p + formatted;
    // The string area ends with two zero bytes (just two when there are no strings).
    const uint8_t* next = strings;
    while (end - next >= 2 && (next[0] || next[1]))
      ++next;
    if (end - next < 2)
      break;
    next += 2;
    if (type == 1 && formatted >= 6) {
      out.sys_vendor = SmbiosString(strings, next, p[4]);
      out.product_name = SmbiosString(strings, next, p[5]);
    } else if (type == 2 && formatted >= 6) {
      out.board_vendor = SmbiosString(strings, next, p[4]);
      out.board_name = SmbiosString(strings, next, p[5]);
    } else if (type == 127) {
      break;
    }
    p = next;
  }
  return out;
}

}  // namespace platform
