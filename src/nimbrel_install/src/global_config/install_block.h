#pragma once
// The install-configuration block at the end of a tailored installer: the JSON region (zero
// padded) followed by a 40-byte trailer (magic 0x0EF4, region length, MD5 text, flag).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

constexpr uint16_t kInstallBlockMagic = 0x0EF4;
constexpr size_t kInstallTrailerSize = 40;

struct InstallTrailer {
  uint16_t magic = 0;
  uint32_t length = 0;  // L: the JSON region including its zero bytes
  std::string md5;      // text up to its zero byte
  uint8_t flag = 0;
};

InstallTrailer ParseInstallTrailer(const uint8_t* bytes);  // exactly 40 bytes
// Region + trailer for a JSON text: zero padding to a multiple of 8, upper-case MD5, flag 1.
std::string BuildInstallBlock(std::string_view json);

}  // namespace nimbrel
