// The Linux painter: Cairo for shapes and pictures, Pango for text.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "src/kits/dui/painter.h"
#include "src/kits/dui/painter_cairo.h"

namespace dui {

namespace {

// The caller frees the result. Underline is missing here because Pango treats it as a text
// attribute, which DrawText adds.
PangoFontDescription* Describe(const FontSpec& font) {
  PangoFontDescription* desc = pango_font_description_new();
  std::string families = FontFamilies(font.family);
  pango_font_description_set_family(desc, families.c_str());
  // An absolute size is in device units, so the font resolution does not change it; 12 pixels
  // become 12 * 1024 Pango units.
  pango_font_description_set_absolute_size(desc, font.size_px * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return desc;
}

// A Pango context for measuring without a target surface.
PangoLayout* MeasuringLayout(const FontSpec& font) {
  // Made once and shared by later calls, so callers hold g_measure_mutex. They also release the
  // returned layout with g_object_unref.
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // The layout keeps its own Pango context, so it can still measure after cr is gone.
  cairo_destroy(cr);
  PangoFontDescription* desc = Describe(font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  return layout;
}

std::mutex g_measure_mutex;  // the measuring surface is shared

// Draws straight into the target's pixels without a copy, so the target must outlive the painter
// and its pixel buffer must not move meanwhile.
class CairoPainter : public Painter {
 public:
  CairoPainter(Bitmap& target, Skin* skin, double scale) : Painter(skin) {
    surface_ = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(target.pixels.data()), CAIRO_FORMAT_ARGB32, target.width,
        target.height, target.width * 4);
    cr_ = cairo_create(surface_);
    // From here on coordinates are layout pixels: at scale 1.5 a width of 10 covers 15 device
    // pixels.
    cairo_scale(cr_, scale, scale);
  }
  ~CairoPainter() override {
    // The context goes first, then the flush makes sure that pending drawing has reached the
    // target's memory before the surface is released.
    cairo_destroy(cr_);
    cairo_surface_flush(surface_);
    cairo_surface_destroy(surface_);
  }

  void FillRect(const Rect& rc, Color color) override;
  void FillRoundRect(const Rect& rc, int rx, int ry, Color color) override;
  void StrokeRect(const Rect& rc, int width, Color color) override;
  void FillPolygon(std::span<const PointF> points, Color color) override;
  void DrawText(std::string_view text,
                const Rect& rc,
                const FontSpec& font,
                Color color,
                const TextStyle& style) override;
  void PushClip(const Rect& rc, int rx, int ry) override;
  void PopClip() override;

 protected:
  void DrawBitmap(const Bitmap& bitmap, const Rect& rc) override;

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

}  // namespace

// Splits 0xAARRGGBB into fractions: 0xcc000000 gives black with alpha 204 / 255 = 0.8. Cairo takes
// the colour parts unmultiplied here.
void SetSourceColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  // Radii stop at half the side, so opposite corners cannot overlap: a width of 20 turns a radius
  // of 15 into 10. A zero radius in either direction gives a plain rectangle.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, cairo_arc would draw a line from an earlier current point to the first
  // corner.
  cairo_new_sub_path(cr);
  // Adds a quarter of a unit circle, stretched by rx and ry into an ellipse. Save and restore undo
  // the stretching but keep the path. Cairo joins each arc to the previous one by a line, which
  // forms the straight edges, so the corners must be added in order around the shape.
  auto corner = [&](double cx, double cy, double a0) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
    cairo_restore(cr);
  };
  corner(x + w - rx, y + ry, -M_PI / 2);
  corner(x + w - rx, y + h - ry, 0);
  corner(x + rx, y + h - ry, M_PI / 2);
  corner(x + rx, y + ry, M_PI);
  cairo_close_path(cr);
}

std::unique_ptr<Painter> CreatePainter(Bitmap& target, Skin* skin, double scale) {
  return std::make_unique<CairoPainter>(target, skin, scale);
}

std::string FontFamilies(const std::string& family) {
  std::string out = family.empty() ? std::string("Microsoft YaHei") : family;
  // Lists the same font under its English name too, since a system may know it by either.
  if (family == "微软雅黑")
    out = "微软雅黑,Microsoft YaHei";
  return out + ",WenQuanYi Micro Hei,Noto Sans CJK SC,Droid Sans Fallback,sans-serif";
}

int FontLineHeight(const FontSpec& font) {
  static std::map<std::tuple<std::string, int, bool>, int> cache;
  std::lock_guard<std::mutex> lock(g_measure_mutex);
  // Italic and underline are not in the key, so fonts that differ only in these share one cached
  // height. The cache is guarded by the same mutex as the measuring.
  auto key = std::make_tuple(font.family, font.size_px, font.bold);
  auto it = cache.find(key);
  if (it != cache.end())
    return it->second;
  PangoLayout* layout = MeasuringLayout(font);
  // The sample mixes Latin and Chinese, so the height also covers the font that supplies the
  // Chinese glyph.
  pango_layout_set_text(layout, "Ag中", -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cache[key] = h;
  return h;
}

Size MeasureText(std::string_view text, const FontSpec& font) {
  std::lock_guard<std::mutex> lock(g_measure_mutex);
  PangoLayout* layout = MeasuringLayout(font);
  // The length is passed because a string_view need not end in a null byte.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

void CairoPainter::FillRect(const Rect& rc, Color color) {
  SetSourceColor(cr_, color);
  cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
  cairo_fill(cr_);
}

void CairoPainter::FillRoundRect(const Rect& rc, int rx, int ry, Color color) {
  SetSourceColor(cr_, color);
  RoundRectPath(cr_, rc.left, rc.top, rc.width(), rc.height(), rx, ry);
  cairo_fill(cr_);
}

void CairoPainter::StrokeRect(const Rect& rc, int width, Color color) {
  SetSourceColor(cr_, color);
  cairo_set_line_width(cr_, width);
  // A stroke is centred on its path, so the path is moved in by half the width: with width 1 and
  // left 10 it runs at 10.5 and fills 10 to 11, staying inside rc.
  cairo_rectangle(cr_, rc.left + width / 2.0, rc.top + width / 2.0, rc.width() - width,
                  rc.height() - width);
  cairo_stroke(cr_);
}

// Neither the bitmap nor rc may be empty, as the scale divides by the picture's size and Cairo
// rejects a scale of zero. DrawImage checks both before calling.
void CairoPainter::DrawBitmap(const Bitmap& bitmap, const Rect& rc) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(bitmap.pixels.data())),
      CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height, bitmap.width * 4);
  const int iw = bitmap.width, ih = bitmap.height;
  cairo_save(cr_);
  cairo_rectangle(cr_, rc.left, rc.top, rc.width(), rc.height());
  cairo_clip(cr_);
  cairo_translate(cr_, rc.left, rc.top);
  // Maps picture pixels onto rc: a 16-pixel picture in a width of 32 is scaled by 2.
  cairo_scale(cr_, static_cast<double>(rc.width()) / iw, static_cast<double>(rc.height()) / ih);
  cairo_set_source_surface(cr_, surface, 0, 0);
  // Repeats the border pixels outwards, so smoothing does not blend the picture's edges with
  // transparency.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  // A picture of the same layout size needs no smoothing, so its pixels are taken as they are.
  if (iw == rc.width() && ih == rc.height()) {
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  }
  cairo_paint(cr_);
  // Also drops the context's hold on the source, so the surface over the bitmap's memory ends with
  // the destroy below.
  cairo_restore(cr_);
  cairo_surface_destroy(surface);
}

void CairoPainter::FillPolygon(std::span<const PointF> points, Color color) {
  if (points.size() < 3)
    return;
  cairo_move_to(cr_, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i)
    cairo_line_to(cr_, points[i].x, points[i].y);
  cairo_close_path(cr_);
  SetSourceColor(cr_, color);
  cairo_fill(cr_);
}

void CairoPainter::DrawText(std::string_view text,
                            const Rect& rc,
                            const FontSpec& font,
                            Color color,
                            const TextStyle& style) {
  if (text.empty() || rc.empty())
    return;
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  PangoFontDescription* desc = Describe(font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  if (style.wordbreak) {
    // Pango wraps and aligns the lines within this width itself, which is why x stays at rc.left
    // further down.
    pango_layout_set_width(layout, rc.width() * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, style.align == HAlign::kCenter  ? PANGO_ALIGN_CENTER
                                       : style.align == HAlign::kRight ? PANGO_ALIGN_RIGHT
                                                                       : PANGO_ALIGN_LEFT);
  } else if (style.end_ellipsis || style.path_ellipsis) {
    // Pango shortens text only when a width is set. If both flags are on, the middle ellipsis
    // wins.
    pango_layout_set_width(layout, rc.width() * PANGO_SCALE);
    pango_layout_set_ellipsize(layout,
                               style.path_ellipsis ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
  }
  int w = 0, h = 0;
  // Measured after wrapping or shortening, so the placement uses the final size.
  pango_layout_get_pixel_size(layout, &w, &h);
  double x = rc.left;
  if (!style.wordbreak) {
    // Text 60 wide in a rectangle of 100 starts 20 pixels in. Text larger than rc sticks out
    // evenly on both sides when centred, as nothing here clips it.
    if (style.align == HAlign::kCenter)
      x = rc.left + (rc.width() - w) / 2.0;
    if (style.align == HAlign::kRight)
      x = rc.right - w;
  }
  double y = rc.top;
  if (style.valign == VAlign::kCenter)
    y = rc.top + (rc.height() - h) / 2.0;
  if (style.valign == VAlign::kBottom)
    y = rc.bottom - h;
  cairo_save(cr_);
  SetSourceColor(cr_, color);
  // Rounded to whole layout pixels, since centring can give halves.
  cairo_move_to(cr_, std::round(x), std::round(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

void CairoPainter::PushClip(const Rect& rc, int rx, int ry) {
  // Stays open until PopClip restores it, so the calls must come in pairs. The new clip is
  // intersected with the current one, which makes nested clips narrower.
  cairo_save(cr_);
  RoundRectPath(cr_, rc.left, rc.top, rc.width(), rc.height(), rx, ry);
  cairo_clip(cr_);
}

void CairoPainter::PopClip() {
  // Brings back the clip that was in force before the matching PushClip.
  cairo_restore(cr_);
}

}  // namespace dui
