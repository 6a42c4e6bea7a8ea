#include "src/kits/dui/bitmap.h"

#include <algorithm>

namespace dui {

uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
  return a << 24 | straight((p >> 16) & 0xFF) << 16 | straight((p >> 8) & 0xFF) << 8 |
         straight(p & 0xFF);
}

}  // namespace dui
