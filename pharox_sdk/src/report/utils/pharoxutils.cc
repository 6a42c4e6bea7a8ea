#include "pharox_sdk/src/report/utils/pharoxutils.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdint>

#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace pharox {

namespace {

// Length of the sequence starting with `lead`, 0 when it cannot start one.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = SequenceLength(lead);
    // Checked before the continuation bytes are read, which keeps text[i + k] in range.
    if (length == 0 || i + length > text.size())
      return false;
    for (int k = 1; k < length; ++k) {
      if (!IsContinuation(static_cast<unsigned char>(text[i + k])))
        return false;
    }
    // The bit patterns alone would let these through: E0 80 AF decodes to U+002F, ED A0 80 to
    // U+D800 and F4 90 80 80 to U+110000.
    if (length >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xE0 && second < 0xA0)
        return false;  // overlong
      if (lead == 0xED && second > 0x9F)
        return false;  // surrogate
      if (lead == 0xF0 && second < 0x90)
        return false;  // overlong
      if (lead == 0xF4 && second > 0x8F)
        return false;  // above U+10FFFF
    }
    i += length;
  }
  return true;
}

std::string NormalizeUtf8(std::string_view text) {
  // UTF-8 has to be tried first, since many valid UTF-8 sequences can also be read in the code
  // page and would turn into other characters.
  if (IsValidUtf8(text))
    return std::string(text);
  std::string converted;
  if (AnsiToUtf8(text, &converted) && IsValidUtf8(converted))
    return converted;
  return kInvalidUtf8Text;
}

std::string NewGuidText() {
  uint8_t b[16];
  if (RAND_bytes(b, sizeof(b)) != 1)
    return std::string();
  // The high four bits become 4 and the rest stay random: AB turns into 4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // The first byte drawn becomes the highest, so the text shows the bytes in array order and the
  // version digit leads the third group.
  const uint32_t data1 =
      (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  const uint16_t data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  const uint16_t data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     data1, data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

const std::string& ExecutableFileName() {
  static const std::string name =
      platform::WideToUtf8(platform::WindowsBaseName(platform::GetModuleFileNameW()));
  return name;
}

}  // namespace pharox
