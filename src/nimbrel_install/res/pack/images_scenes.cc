// Backgrounds, logos and the promotional carousel.
#include <cmath>

#include "src/nimbrel_install/res/pack/draw.h"
#include "src/nimbrel_install/res/pack/images.h"

namespace skin {

// Declared outside the unnamed namespace because a declaration inside it would get internal
// linkage, and DrawAllPictures could not link to the definition.
void DrawControlPictures(std::vector<Picture>& out);

namespace {

// The product mark: a rounded square with a white play shape inside a ring.
void Mark(cairo_t* cr, double x, double y, double size) {
  RoundRect(cr, x, y, size, size, size * 0.24);
  DiagonalGradient(cr, size, size, 0xff3aa0ff, 0xff4b5bff);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_fill(cr);
  cairo_restore(cr);
  double c = size / 2;
  Color(cr, 0xffffffff);
  cairo_set_line_width(cr, size * 0.075);
  // All measures scale with size. At size 96 the ring has radius 27.84 and a 7.2 line, so it
  // covers 24.24 to 31.44 from the centre.
  cairo_arc(cr, x + c, y + c, size * 0.29, 0, 2 * M_PI);
  cairo_stroke(cr);
  // At size 96 the corners lie about 16 from the centre and the tip 14.4, well inside the ring.
  // The wider reach to the right puts the triangle's centroid almost on the centre.
  cairo_move_to(cr, x + c - size * 0.09, y + c - size * 0.14);
  cairo_line_to(cr, x + c + size * 0.15, y + c);
  cairo_line_to(cr, x + c - size * 0.09, y + c + size * 0.14);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Light page with a soft blue wash on top and two faint rings for depth.
void Page(cairo_t* cr, int w, int wash) {
  // Painting the whole surface first means no height parameter is needed, and the wash can fade to
  // transparent white without a visible edge.
  Color(cr, 0xffffffff);
  cairo_paint(cr);
  cairo_rectangle(cr, 0, 0, w, wash);
  VerticalGradient(cr, 0, wash, 0xffe3efff, 0x00ffffff);
  cairo_fill(cr);
  cairo_set_line_width(cr, 28);
  // The centre is near the top right corner, so the surface edge clips the ring; at w 664 it would
  // reach x 758.
  cairo_arc(cr, w - 40, 10, 120, 0, 2 * M_PI);
  Color(cr, 0x0c0080ff);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 16);
  cairo_arc(cr, 30, wash * 0.8, 70, 0, 2 * M_PI);
  Color(cr, 0x080080ff);
  cairo_stroke(cr);
}

struct Slide {
  uint32_t from, to;
  const char* title;
  const char* line;
};

// The screen is inset by 5 on each side: the 210 by 134 laptop gets a 200 by 124 screen with
// corner radius 6.
void Device(cairo_t* cr, double x, double y, double w, double h, double r, uint32_t screen) {
  RoundRect(cr, x, y, w, h, r);
  Color(cr, 0xf0ffffff);
  cairo_fill(cr);
  RoundRect(cr, x + 5, y + 5, w - 10, h - 10, r * 0.6);
  Color(cr, screen);
  cairo_fill(cr);
}

// Paints back to front, so each later shape covers the earlier ones. The index only chooses the
// highlighted bar; colours and texts come from the slide.
std::string Carousel(const Slide& s, int index) {
  return Png(664, 355, [&](cairo_t* cr) {
    DiagonalGradient(cr, 664, 355, s.from, s.to);
    cairo_paint(cr);
    // Decorative rings.
    cairo_set_line_width(cr, 40);
    cairo_arc(cr, 600, 40, 150, 0, 2 * M_PI);
    Color(cr, 0x14ffffff);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 18);
    cairo_arc(cr, 60, 330, 90, 0, 2 * M_PI);
    Color(cr, 0x10ffffff);
    cairo_stroke(cr);
    // The title bar sits on top: a light veil keeps its mark and buttons readable.
    cairo_rectangle(cr, 0, 0, 664, 64);
    VerticalGradient(cr, 0, 64, 0xb3ffffff, 0x00ffffff);
    cairo_fill(cr);
    Text(cr, s.title, 48, 118, 28, true, 0xffffffff);
    Text(cr, s.line, 50, 166, 15, false, 0xe6ffffff);
    RoundRect(cr, 50, 210, 120, 32, 16);
    Color(cr, 0x33ffffff);
    cairo_fill(cr);
    Text(cr, "Pelivo", 110, 216, 15, true, 0xffffffff, 0);
    // A laptop and a phone showing the same app.
    Device(cr, 396, 100, 210, 134, 10, 0xff1d2b4f);
    RoundRect(cr, 376, 234, 250, 12, 6);
    Color(cr, 0xe6ffffff);
    cairo_fill(cr);
    // Drawn after the laptop because it overlaps it: the laptop reaches x 606 and the phone starts
    // at 566.
    Device(cr, 566, 152, 68, 126, 12, 0xff24355e);
    // Centred on the laptop screen: 471 + 30 and 396 + 105 are both 501.
    Mark(cr, 471, 136, 60);
    Mark(cr, 583, 192, 34);
    for (int i = 0; i < 3; ++i) {
      RoundRect(cr, 414 + i * 62, 206, 46, 8, 4);
      // Three bars serve four slides, so the highlight wraps: slide 3 lights bar 0 again, as slide
      // 0 does.
      Color(cr, i == index % 3 ? 0xff4db0ff : 0x55ffffff);
      cairo_fill(cr);
    }
  });
}

// Names get the "img/" prefix here; the layouts' scene code and the tests refer to pictures by
// that full name.
void DrawScenePictures(std::vector<Picture>& out) {
  auto add = [&out](const char* name, std::string png) {
    out.push_back({std::string("img/") + name, std::move(png)});
  };
  add("bkg_main.png", Png(664, 480, [](cairo_t* cr) { Page(cr, 664, 355); }));
  // The top matches bkg_main.png, so the taller custom page keeps the same look; a one-pixel rule
  // at y 455 separates the added part.
  add("bkg_custom_install.png", Png(664, 580, [](cairo_t* cr) {
        Page(cr, 664, 355);
        cairo_rectangle(cr, 32, 455, 600, 1);
        Color(cr, 0xffeeeeee);
        cairo_fill(cr);
      }));
  add("bkg_message.png", Png(474, 220, [](cairo_t* cr) {
        Color(cr, 0xffffffff);
        cairo_paint(cr);
        cairo_rectangle(cr, 0, 0, 474, 90);
        VerticalGradient(cr, 0, 90, 0xffeef5ff, 0x00ffffff);
        cairo_fill(cr);
      }));
  add("bkg_sdk_main.png", Png(606, 412, [](cairo_t* cr) { Page(cr, 606, 240); }));

  add("plv_title.png", Png(88, 17, [](cairo_t* cr) {
        // The half-pixel offset centres the 16-high mark in the 17-high picture.
        Mark(cr, 0, 0.5, 16);
        Text(cr, "Pelivo", 21, -1, 14, true, 0xff1f1f1f);
      }));
  add("plv.png", Png(120, 160, [](cairo_t* cr) {
        Mark(cr, 12, 8, 96);
        Text(cr, "Pelivo", 60, 118, 26, true, 0xff1f1f1f, 0);
      }));
  add("sdk_plv.png", Png(104, 104, [](cairo_t* cr) { Mark(cr, 4, 4, 96); }));
  add("plv_logo_tag_vorrin.png", Png(47, 21, [](cairo_t* cr) {
        // Radius 10.5 is half the height, which makes both ends semicircles.
        RoundRect(cr, 0, 0, 47, 21, 10.5);
        DiagonalGradient(cr, 47, 21, 0xffffa940, 0xffff7a1a);
        cairo_fill(cr);
        Text(cr, "Vorrin", 23.5, 2.5, 12, true, 0xffffffff, 0);
      }));
  add("app_logo.png", Png(104, 104, [](cairo_t* cr) {
        RoundRect(cr, 4, 4, 96, 96, 23);
        DiagonalGradient(cr, 104, 104, 0xff36cfc9, 0xff13a8a8);
        cairo_fill(cr);
        Color(cr, 0xffffffff);
        RoundRect(cr, 30, 34, 44, 36, 8);
        cairo_fill(cr);
        Color(cr, 0xff13a8a8);
        cairo_arc(cr, 42, 52, 4, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_arc(cr, 62, 52, 4, 0, 2 * M_PI);
        cairo_fill(cr);
      }));

  const Slide slides[] = {
      {0xff2f7bff, 0xff6a4dff, "海量安卓应用 一键畅玩", "让手机应用在电脑上流畅运行"},
      {0xff00a3ff, 0xff0062d6, "大屏操作 更加顺手", "键鼠映射与多开，办公娱乐两不误"},
      {0xff7a4dff, 0xffc04dff, "小程序 即点即用", "无需下载安装，打开就能玩"},
      {0xff10b6a8, 0xff1677ff, "进度同步 随时继续", "手机与电脑之间无缝衔接"},
  };
  // The bound must equal the number of slides. The index goes into the file name, giving
  // carousel_0.png to carousel_3.png.
  for (int i = 0; i < 4; ++i) {
    out.push_back({"img/carousel_" + std::to_string(i) + ".png", Carousel(slides[i], i)});
  }
}

}  // namespace

std::string DrawProductIcon(int size) {
  return Png(size, size, [size](cairo_t* cr) {
    // The product mark filling the square, with a hairline inset so it reads on dark panels too.
    Mark(cr, 0, 0, size);
    // The half-pixel inset puts the one-pixel stroke on whole pixels; on the integer edge, half of
    // it would fall outside the picture.
    RoundRect(cr, 0.5, 0.5, size - 1, size - 1, size * 0.24);
    Color(cr, 0x33000000);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
}

// The order is fixed, scenes before controls, and the pack tool adds the entries in this order,
// which helps equal inputs give an equal archive.
std::vector<Picture> DrawAllPictures() {
  std::vector<Picture> out;
  DrawScenePictures(out);
  DrawControlPictures(out);
  return out;
}

}  // namespace skin
