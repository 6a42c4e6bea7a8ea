#pragma once
// Cairo + Pango drawing for the controls: images from the skin, text in the window's fonts.
#include <cairo.h>

#include <string>
#include <string_view>

#include "src/kits/dui/attributes.h"
#include "src/kits/dui/geometry.h"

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

// Family list handed to Pango: the layout's family first, then CJK-capable fallbacks, so the
// Windows font names of the layouts render with what the machine has.
std::string FontFamilies(const std::string& family);

// Height of a text line in the font, in pixels (a Windows font's tmHeight).
int FontLineHeight(const FontSpec& font);
// Width and height of a single line of text.
Size MeasureText(std::string_view text, const FontSpec& font);

class Painter {
 public:
  Painter(cairo_t* cr, Skin* skin) : cr_(cr), skin_(skin) {}

  cairo_t* cr() const { return cr_; }
  void FillRect(const Rect& rc, Color color);
  void FillRoundRect(const Rect& rc, int rx, int ry, Color color);
  void StrokeRect(const Rect& rc, int width, Color color);
  // The keyboard focus: a dotted line just inside the rectangle.
  void DrawFocusRect(const Rect& rc);
  // Draws the image stretched over rc (or its dest part). False when the image is missing,
  // which draws nothing.
  bool DrawImage(const ImageRef& image, const Rect& rc);
  void DrawText(std::string_view text,
                const Rect& rc,
                const FontSpec& font,
                Color color,
                const TextStyle& style);
  void PushClip(const Rect& rc, int rx = 0, int ry = 0);
  void PopClip();

 private:
  cairo_t* cr_;
  Skin* skin_;
};

void SetSourceColor(cairo_t* cr, Color color);
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry);

}  // namespace dui
