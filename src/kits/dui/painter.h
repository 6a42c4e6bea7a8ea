#pragma once
// Drawing for the controls: images from the skin, text in the window's fonts, shapes. One
// interface, drawn by Cairo and Pango on Linux and by GDI+ on Windows.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/kits/dui/attributes.h"
#include "src/kits/dui/bitmap.h"
#include "src/kits/dui/geometry.h"
#include "src/kits/dui/win32_names.h"

namespace dui {

class Skin;

struct FontSpec {
  std::string family = "微软雅黑";
  int size_px = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

enum class HAlign { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

struct TextStyle {
  HAlign align = HAlign::kLeft;
  VAlign valign = VAlign::kCenter;
  bool wordbreak = false;
  bool end_ellipsis = false;
  // Elides in the middle, as Windows' path ellipsis does: a long path keeps its last folder.
  bool path_ellipsis = false;
};

struct PointF {
  double x = 0;
  double y = 0;
};

// The font families to try in order: the layout's family first, then CJK-capable fallbacks, so the
// Windows font names of the layouts render with what the machine has.
std::string FontFamilies(const std::string& family);

// Height of a text line in the font, in pixels (a Windows font's tmHeight).
int FontLineHeight(const FontSpec& font);
// Width and height of a single line of text.
Size MeasureText(std::string_view text, const FontSpec& font);

// Coordinates are layout pixels; the painter scales them to the target's device pixels.
class Painter {
 public:
  virtual ~Painter() = default;

  virtual void FillRect(const Rect& rc, Color color) = 0;
  virtual void FillRoundRect(const Rect& rc, int rx, int ry, Color color) = 0;
  virtual void StrokeRect(const Rect& rc, int width, Color color) = 0;
  // Anti-aliased.
  virtual void FillPolygon(std::span<const PointF> points, Color color) = 0;
  // The keyboard focus: a dotted line one pixel inside the rectangle, every other pixel.
  void DrawFocusRect(const Rect& rc);
  // Draws the image stretched over rc (or its dest part). False when the image is missing,
  // which draws nothing.
  bool DrawImage(const ImageRef& image, const Rect& rc);
  virtual void DrawText(std::string_view text,
                        const Rect& rc,
                        const FontSpec& font,
                        Color color,
                        const TextStyle& style) = 0;
  // Clips to the rectangle, rounded by the radii; clips nest.
  virtual void PushClip(const Rect& rc, int rx, int ry) = 0;
  void PushClip(const Rect& rc) { PushClip(rc, 0, 0); }
  virtual void PopClip() = 0;

 protected:
  explicit Painter(Skin* skin) : skin_(skin) {}
  // The whole picture stretched over rc (not empty), clipped to it.
  virtual void DrawBitmap(const Bitmap& bitmap, const Rect& rc) = 0;

 private:
  Skin* skin_;
};

// A painter that draws into target (device pixels, scale device pixels per layout pixel). What
// it drew is in target once the painter is destroyed.
std::unique_ptr<Painter> CreatePainter(Bitmap& target, Skin* skin, double scale);

}  // namespace dui
