/*
 * Measures how far two Cairo pictures differ and turns the result into a pass or a message for
 * golden tests. The file comparison loads both PNGs, asks for the share of differing pixels and
 * holds it against the caller's limit; an empty string means success.
 */
#include "src/kits/dui/testing/picture_compare.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace dui::testing {

double DifferentShare(cairo_surface_t* a, cairo_surface_t* b) {
  const int w = cairo_image_surface_get_width(a);
  const int h = cairo_image_surface_get_height(a);
  // Empty pictures count as fully different, which also keeps the division at the end away from
  // zero.
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b) || w == 0 ||
      h == 0)
    return 1;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  int different = 0;
  for (int y = 0; y < h; ++y) {
    auto* ra = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(a) +
                                           y * cairo_image_surface_get_stride(a));
    auto* rb = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(b) +
                                           y * cairo_image_surface_get_stride(b));
    for (int x = 0; x < w; ++x) {
      for (int shift = 0; shift < 32; shift += 8) {
        // Signed arithmetic covers both directions: 100 against 140 gives -40 and still passes,
        // 100 against 141 gives -41 and counts.
        const int d =
            static_cast<int>((ra[x] >> shift) & 0xFF) - static_cast<int>((rb[x] >> shift) & 0xFF);
        if (d > 40 || d < -40) {
          ++different;
          // One channel is enough, so a pixel that differs in several counts once.
          break;
        }
      }
    }
  }
  return static_cast<double>(different) / (static_cast<double>(w) * h);
}

std::string CompareWithGolden(const std::string& png, const std::string& golden, double max_share) {
  if (std::getenv("NIMBREL_UPDATE_GOLDENS")) {
    std::error_code ec;
    std::filesystem::copy_file(png, golden, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? "cannot write " + golden : "";
  }
  cairo_surface_t* got = cairo_image_surface_create_from_png(png.c_str());
  cairo_surface_t* want = cairo_image_surface_create_from_png(golden.c_str());
  std::string message;
  if (cairo_surface_status(got) != CAIRO_STATUS_SUCCESS) {
    message = "unreadable picture " + png;
  } else if (cairo_surface_status(want) != CAIRO_STATUS_SUCCESS) {
    message = "unreadable golden " + golden;
  } else {
    const double share = DifferentShare(got, want);
    // Reaching the limit already fails: 10 differing pixels of 100×50 make 0.002, which a
    // max_share of 0.002 rejects.
    if (share >= max_share)
      message =
          png + " differs from " + golden + " in " + std::to_string(share * 100) + "% of pixels";
  }
  cairo_surface_destroy(got);
  cairo_surface_destroy(want);
  return message;
}

}  // namespace dui::testing
