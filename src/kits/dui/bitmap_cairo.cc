// PNG in and out through Cairo's own PNG support.
#include <cairo.h>

#include <cstring>

#include "src/kits/dui/bitmap.h"

namespace dui {

namespace {

struct PngReader {
  std::span<const uint8_t> data;
  size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->data.size() - r->offset < length)
    return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data.data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<Bitmap> DecodePng(std::span<const uint8_t> bytes) {
  PngReader reader{bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  std::optional<Bitmap> out;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Pictures without alpha come as RGB24, whose top byte is undefined.
    const bool opaque = cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (w > 0 && h > 0 && data) {
      Bitmap b(w, h);
      for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        uint32_t* dst = b.row(y);
        for (int x = 0; x < w; ++x)
          dst[x] = opaque ? (src[x] | 0xFF000000u) : src[x];
      }
      out = std::move(b);
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

bool WritePng(const Bitmap& bitmap, const std::string& path) {
  if (bitmap.empty())
    return false;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(bitmap.pixels.data())),
      CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height, bitmap.width * 4);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace dui
