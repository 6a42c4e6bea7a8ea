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

}  // namespace dui
