#pragma once
// Cairo helpers of the Linux painter, shared with the skin's packing tool, which draws the skin's
// pictures with them.
#include <cairo.h>

#include "src/kits/dui/geometry.h"

namespace dui {

void SetSourceColor(cairo_t* cr, Color color);
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry);

}  // namespace dui
