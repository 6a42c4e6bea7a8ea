// Typed value bytes, the same in both builds.
#include "src/platform/registry.h"
#include "src/platform/text.h"

namespace platform {

// Values become little-endian bytes whatever the host's byte order. Strings gain two zero bytes,
// one UTF-16 terminator, even when empty.
std::vector<uint8_t> RegSzBytes(std::wstring_view text) {
  std::vector<uint8_t> bytes = WideToUtf16Le(text);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> RegQwordBytes(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

std::vector<uint8_t> RegDwordBytes(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace platform
