#pragma once
// Golden pictures with a tolerance: font hinting moves a few pixels, a missing picture or a
// misplaced control moves thousands.
#include <optional>
#include <string>

#include "src/kits/dui/bitmap.h"

namespace dui::testing {

// Share of pixels (0..1) whose channels differ by more than 40; 1 when the sizes differ.
double DifferentShare(const Bitmap& a, const Bitmap& b);

// Share of pixels (0..1) of either picture that have no pixel within 40 per channel in the
// other one within `radius` pixels of the same place: glyphs that another rasteriser puts a
// pixel or two aside (anti-aliasing, hinting, a slightly wider string) are not counted, a
// control or text that is missing or different is. 1 when the sizes differ.
double DifferentShareBeyond(const Bitmap& a, const Bitmap& b, int radius);

// A PNG file's picture; nullopt when it cannot be read.
std::optional<Bitmap> ReadPngFile(const std::string& path);

// Compares a PNG file with a golden PNG. With NIMBREL_UPDATE_GOLDENS set the golden is rewritten
// instead and the result is empty. Otherwise empty when the share of different pixels stays below
// max_share, else a message that names both files.
std::string CompareWithGolden(const std::string& png, const std::string& golden, double max_share);

}  // namespace dui::testing
