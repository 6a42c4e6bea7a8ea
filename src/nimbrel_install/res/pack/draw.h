#pragma once
// Drawing helpers shared by the picture generators.
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>

namespace skin {

constexpr uint32_t kBrand = 0xff0080ff;
constexpr uint32_t kBrandHover = 0xff1f93ff;
constexpr uint32_t kBrandDeep = 0xff0062d6;

void Color(cairo_t* cr, uint32_t argb);
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r);
void VerticalGradient(cairo_t* cr, double y0, double y1, uint32_t top, uint32_t bottom);
void DiagonalGradient(cairo_t* cr, double w, double h, uint32_t from, uint32_t to);
// Text with its top-left at (x, y); align -1 left, 0 centre on x, 1 right end at x.
void Text(cairo_t* cr,
          const std::string& text,
          double x,
          double y,
          int px,
          bool bold,
          uint32_t argb,
          int align = -1);
// A w×h ARGB picture drawn by fn, as PNG bytes.
std::string Png(int w, int h, const std::function<void(cairo_t*)>& fn);

}  // namespace skin
