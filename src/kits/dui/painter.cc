#include "src/kits/dui/painter.h"

#include "src/kits/dui/skin.h"

namespace dui {

bool Painter::DrawImage(const ImageRef& image, const Rect& control) {
  if (image.file.empty() || !skin_)
    return false;
  const Bitmap* bitmap = skin_->Image(image.file);
  if (!bitmap || bitmap->empty())
    return false;
  Rect rc = control;
  if (image.dest) {
    rc = {control.left + image.dest->left, control.top + image.dest->top,
          control.left + image.dest->right, control.top + image.dest->bottom};
  }
  if (!rc.empty())
    DrawBitmap(*bitmap, rc);
  return true;
}

void Painter::DrawFocusRect(const Rect& rc) {
  if (rc.width() < 4 || rc.height() < 4)
    return;
  // Dots of whole pixels, as Windows draws the focus; a dashed stroke would straddle pixels and
  // come out as a grey line.
  constexpr Color kDot = 0xcc000000;  // black at 0.8
  const Rect in{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
  auto dot = [&](int x, int y) {
    if ((x - in.left + y - in.top) % 2 == 0)
      FillRect({x, y, x + 1, y + 1}, kDot);
  };
  for (int x = in.left; x < in.right; ++x) {
    dot(x, in.top);
    dot(x, in.bottom - 1);
  }
  for (int y = in.top + 1; y < in.bottom - 1; ++y) {
    dot(in.left, y);
    dot(in.right - 1, y);
  }
}

}  // namespace dui
