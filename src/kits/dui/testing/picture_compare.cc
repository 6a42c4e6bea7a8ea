/*
 * Compares rendered pictures with stored ones and tolerates small differences in colour.
 * CompareWithGolden loads both files through ReadPngFile and judges them by DifferentShare, which
 * looks at each pixel in place. DifferentShareBeyond also accepts a similar pixel nearby.
 */
#include "src/kits/dui/testing/picture_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dui::testing {

namespace {

bool Alike(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    // The casts to int come before the subtraction, as unsigned values would wrap below zero. A
    // difference of 40 still passes, 41 doesn't; alpha counts like a colour.
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 40 || d < -40)
      return false;
  }
  return true;
}

// Whether b has a pixel like a's pixel at (x, y) within radius of that place.
bool HasCounterpart(const Bitmap& a, const Bitmap& b, int x, int y, int radius) {
  const uint32_t pixel = a.row(y)[x];
  // The search window is cut at the borders of b: at y = 0 with radius 2 it covers rows 0 to 2.
  for (int yy = std::max(0, y - radius); yy <= std::min(b.height - 1, y + radius); ++yy) {
    const uint32_t* row = b.row(yy);
    for (int xx = std::max(0, x - radius); xx <= std::min(b.width - 1, x + radius); ++xx) {
      if (Alike(pixel, row[xx]))
        return true;
    }
  }
  return false;
}

}  // namespace

double DifferentShareBeyond(const Bitmap& a, const Bitmap& b, int radius) {
  const int w = a.width;
  const int h = a.height;
  if (w != b.width || h != b.height || w == 0 || h == 0)
    return 1;
  int different = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (Alike(a.row(y)[x], b.row(y)[x]))
        continue;
      // Both directions are needed. A dot found only in b goes unnoticed from a, whose background
      // pixel has a match beside the dot, but the dot itself has none in a.
      if (!HasCounterpart(a, b, x, y, radius) || !HasCounterpart(b, a, x, y, radius))
        ++different;
    }
  }
  return static_cast<double>(different) / (static_cast<double>(w) * h);
}

double DifferentShare(const Bitmap& a, const Bitmap& b) {
  const int w = a.width;
  const int h = a.height;
  if (w != b.width || h != b.height || w == 0 || h == 0)
    return 1;
  int different = 0;
  for (int y = 0; y < h; ++y) {
    const uint32_t* ra = a.row(y);
    const uint32_t* rb = b.row(y);
    for (int x = 0; x < w; ++x) {
      for (int shift = 0; shift < 32; shift += 8) {
        const int d =
            static_cast<int>((ra[x] >> shift) & 0xFF) - static_cast<int>((rb[x] >> shift) & 0xFF);
        if (d > 40 || d < -40) {
          ++different;
          // Leaves the channel loop, so a pixel counts once however many channels differ.
          break;
        }
      }
    }
  }
  return static_cast<double>(different) / (static_cast<double>(w) * h);
}

std::optional<Bitmap> ReadPngFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return DecodePng(bytes);
}

std::string CompareWithGolden(const std::string& png, const std::string& golden, double max_share) {
  // Being set is enough, even to an empty value. The file is copied unread, so a broken picture
  // would become the golden.
  if (std::getenv("NIMBREL_UPDATE_GOLDENS")) {
    std::error_code ec;
    std::filesystem::copy_file(png, golden, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? "cannot write " + golden : "";
  }
  std::optional<Bitmap> got = ReadPngFile(png);
  std::optional<Bitmap> want = ReadPngFile(golden);
  std::string message;
  if (!got) {
    message = "unreadable picture " + png;
  } else if (!want) {
    message = "unreadable golden " + golden;
  } else {
    const double share = DifferentShare(*got, *want);
    // The limit itself fails: with 400 pixels and 0.01, 3 different pixels pass and 4 don't. A
    // max_share of 0 rejects even identical pictures.
    if (share >= max_share)
      message =
          png + " differs from " + golden + " in " + std::to_string(share * 100) + "% of pixels";
  }
  return message;
}

}  // namespace dui::testing
