#pragma once
// Integer pixel geometry shared by layout, painting and hit testing.
#include <cstdint>

namespace dui {

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

// A layout size in device pixels at a scale (rounded).
inline Size ScaleSize(Size size, double scale) {
  return {static_cast<int>(size.cx * scale + 0.5), static_cast<int>(size.cy * scale + 0.5)};
}

struct Point {
  int x = 0;
  int y = 0;
};

// Edges, as in a Windows RECT: right and bottom are exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Point center() const { return {left + width() / 2, top + height() / 2}; }
  bool operator==(const Rect&) const = default;
};

// ARGB, as the layouts write colours.
using Color = uint32_t;

}  // namespace dui
