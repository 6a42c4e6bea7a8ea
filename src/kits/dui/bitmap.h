#pragma once
// A picture in memory: premultiplied ARGB pixels, one 32-bit word each (0xAARRGGBB), rows top to
// bottom without padding. Cairo's ARGB32 and GDI+'s PixelFormat32bppPARGB keep pixels the same
// way, so either painter draws into and out of it without a copy.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dui {

struct Bitmap {
  Bitmap() = default;
  Bitmap(int w, int h)
      : width(w), height(h), pixels(static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0), 0) {}

  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  bool empty() const { return width <= 0 || height <= 0; }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
  const uint32_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};

// A PNG file's picture; nullopt when the bytes are not a readable PNG.
std::optional<Bitmap> DecodePng(std::span<const uint8_t> bytes);
// Writes the picture as a PNG file; false when it cannot be written.
bool WritePng(const Bitmap& bitmap, const std::string& path);

// Straight (not premultiplied) ARGB: what icons and _NET_WM_ICON want.
uint32_t Unpremultiply(uint32_t pixel);

}  // namespace dui
