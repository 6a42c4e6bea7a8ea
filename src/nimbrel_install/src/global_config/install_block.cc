/*
 * Writes and reads the fixed 40-byte trailer behind the JSON region, byte by byte with the low
 * byte first, so host byte order does not matter.
 */
#include "src/nimbrel_install/src/global_config/install_block.h"

#include <cstring>

#include "src/common/base/md5.h"

namespace nimbrel {

InstallTrailer ParseInstallTrailer(const uint8_t* b) {
  InstallTrailer t;
  t.magic = static_cast<uint16_t>(b[0] | (b[1] << 8));
  t.length = static_cast<uint32_t>(b[2]) | (static_cast<uint32_t>(b[3]) << 8) |
             (static_cast<uint32_t>(b[4]) << 16) | (static_cast<uint32_t>(b[5]) << 24);
  const char* md5 = reinterpret_cast<const char*>(b + 6);
  // Bounded to the 33-byte field, so text without a zero byte cannot run into the flag.
  t.md5.assign(md5, strnlen(md5, 33));
  t.flag = b[39];
  return t;
}

std::string BuildInstallBlock(std::string_view json) {
  std::string region(json);
  // 13 bytes gain 3, 16 gain none.
  region.append((8 - region.size() % 8) % 8, '\0');
  // The reader rejects length 0.
  if (region.empty())
    region.assign(8, '\0');
  std::string md5 = base::Md5Hex(region);
  std::string trailer(kInstallTrailerSize, '\0');
  uint32_t len = static_cast<uint32_t>(region.size());
  trailer[0] = static_cast<char>(kInstallBlockMagic & 0xFF);
  trailer[1] = static_cast<char>(kInstallBlockMagic >> 8);
  for (int i = 0; i < 4; ++i)
    trailer[2 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  std::memcpy(trailer.data() + 6, md5.data(), 32);
  trailer[39] = 1;
  return region + trailer;
}

}  // namespace nimbrel
