#include "src/nimbrel_install/res/pack/draw.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "src/kits/dui/painter.h"
#include "src/kits/dui/painter_cairo.h"

namespace skin {

void Color(cairo_t* cr, uint32_t c) {
  dui::SetSourceColor(cr, c);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  dui::RoundRectPath(cr, x, y, w, h, r, r);
}

namespace {

void AddStop(cairo_pattern_t* p, double at, uint32_t c) {
  // Splits 0xAARRGGBB into fractions: 0xff0080ff gives red 0, green 128/255 or about 0.5, blue 1
  // and alpha 1.
  cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                    (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

}  // namespace

void VerticalGradient(cairo_t* cr, double y0, double y1, uint32_t top, uint32_t bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  AddStop(p, 0, top);
  AddStop(p, 1, bottom);
  cairo_set_source(cr, p);
  // The context holds its own reference to the pattern, so it stays usable as the source.
  cairo_pattern_destroy(p);
}

void DiagonalGradient(cairo_t* cr, double w, double h, uint32_t from, uint32_t to) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
  AddStop(p, 0, from);
  AddStop(p, 1, to);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

void Text(cairo_t* cr,
          const std::string& text,
          double x,
          double y,
          int px,
          bool bold,
          uint32_t argb,
          int align) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  std::string families = dui::FontFamilies("Microsoft YaHei");
  pango_font_description_set_family(desc, families.c_str());
  // An absolute size is in device units, so the text does not grow with the font resolution; 16 px
  // is passed as 16384.
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // Needs the measured width: centred on x = 100, a 41-pixel layout starts at 79.5, which is
  // rounded to 80 below. Whole pixels keep the glyphs sharp.
  if (align == 0)
    x -= w / 2.0;
  if (align == 1)
    x -= w;
  Color(cr, argb);
  cairo_move_to(cr, std::round(x), std::round(y));
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

namespace {

// Cairo delivers the PNG in several pieces, in order, so each is appended to the string behind
// closure.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string Png(int w, int h, const std::function<void(cairo_t*)>& fn) {
  // The canvas starts fully transparent, so whatever fn leaves unpainted stays see-through.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  fn(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(s, Append, &png);
  cairo_surface_destroy(s);
  return png;
}

}  // namespace skin
