// Buttons, options, icons and bars.
#include <cmath>

#include "src/nimbrel_install/res/pack/draw.h"
#include "src/nimbrel_install/res/pack/images.h"

namespace skin {

namespace {

// A border of 0 means none. The path is inset by half a pixel so that a 1-pixel stroke, centred on
// it, fills whole pixels: at width 72 it runs from 0.5 to 71.5 and the border covers columns 0 and
// 71.
std::string FlatButton(int w, int h, double r, uint32_t fill, uint32_t border = 0) {
  return Png(w, h, [=](cairo_t* cr) {
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, r);
    Color(cr, fill);
    // Keeps the path, since the stroke below follows the same outline.
    cairo_fill_preserve(cr);
    if (border) {
      Color(cr, border);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
    // Without a border nothing has consumed the preserved path, so it is dropped here.
    cairo_new_path(cr);
  });
}

// Primary buttons: a soft vertical sheen over the fill.
std::string BrandButton(int w, int h, double r, uint32_t top, uint32_t bottom) {
  return Png(w, h, [=](cairo_t* cr) {
    // No stroke follows, so unlike FlatButton the shape spans the full canvas with no inset.
    RoundRect(cr, 0, 0, w, h, r);
    VerticalGradient(cr, 0, h, top, bottom);
    cairo_fill(cr);
  });
}

// A small download arrow on the left, where the app look's text padding leaves room.
std::string AppButton(uint32_t top, uint32_t bottom, uint32_t glyph) {
  // Has the size and corner radius of the main buttons, so both looks fit the same place.
  return Png(148, 42, [=](cairo_t* cr) {
    RoundRect(cr, 0, 0, 148, 42, 6);
    VerticalGradient(cr, 0, 42, top, bottom);
    cairo_fill(cr);
    Color(cr, glyph);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Shaft, head and base line are gathered into one path and stroked once. All are centred on x
    // = 33: the head runs from 28 to 38 and the base from 27 to 39.
    cairo_move_to(cr, 33, 13);
    cairo_line_to(cr, 33, 25);
    cairo_move_to(cr, 28, 21);
    cairo_line_to(cr, 33, 26);
    cairo_line_to(cr, 38, 21);
    cairo_move_to(cr, 27, 29);
    cairo_line_to(cr, 39, 29);
    cairo_stroke(cr);
  });
}

// The callback only has to lay down a path; colour, line width and round ends are set here and the
// stroke follows it. A disc of 0 means no background.
std::string Glyph16(const std::function<void(cairo_t*)>& path, uint32_t color, uint32_t disc = 0) {
  return Png(16, 16, [=](cairo_t* cr) {
    if (disc) {
      // Radius 8 fills the 16-pixel canvas, and the disc is painted first so that the glyph lies
      // on top.
      cairo_arc(cr, 8, 8, 8, 0, 2 * M_PI);
      Color(cr, disc);
      cairo_fill(cr);
    }
    Color(cr, color);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    path(cr);
    cairo_stroke(cr);
  });
}

// The canvas is 12 pixels whatever the radius, so dots of different sizes keep the same centre
// when swapped.
std::string Dot(uint32_t color, double radius) {
  return Png(12, 12, [=](cairo_t* cr) {
    cairo_arc(cr, 6, 6, radius, 0, 2 * M_PI);
    Color(cr, color);
    cairo_fill(cr);
  });
}

// Both stops use alpha 1, so the top byte of the colours is ignored. A radius of 3 on a height of
// 6 makes the ends half circles.
std::string Bar(uint32_t left, uint32_t right) {
  return Png(600, 6, [=](cairo_t* cr) {
    RoundRect(cr, 0, 0, 600, 6, 3);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 600, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, ((left >> 16) & 255) / 255.0,
                                      ((left >> 8) & 255) / 255.0, (left & 255) / 255.0, 1);
    cairo_pattern_add_color_stop_rgba(p, 1, ((right >> 16) & 255) / 255.0,
                                      ((right >> 8) & 255) / 255.0, (right & 255) / 255.0, 1);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  });
}

}  // namespace

void DrawControlPictures(std::vector<Picture>& out) {
  // Puts the folder before the name, so arrow.png is stored as img/arrow.png; the pictures keep
  // the order of the calls below.
  auto add = [&out](const char* name, std::string png) {
    out.push_back({std::string("img/") + name, std::move(png)});
  };
  auto minimize = [](cairo_t* cr) {
    // At y = 8.5 the line is centred on a pixel row, so its 1.5 width spreads evenly, from 7.75 to
    // 9.25.
    cairo_move_to(cr, 3.5, 8.5);
    cairo_line_to(cr, 12.5, 8.5);
  };
  auto cross = [](cairo_t* cr) {
    cairo_move_to(cr, 4, 4);
    cairo_line_to(cr, 12, 12);
    cairo_move_to(cr, 12, 4);
    cairo_line_to(cr, 4, 12);
  };
  auto down = [](cairo_t* cr) {
    // One unbroken line of three points, so the round join set in Glyph16 shapes the tip.
    cairo_move_to(cr, 4, 6.5);
    cairo_line_to(cr, 8, 10.5);
    cairo_line_to(cr, 12, 6.5);
  };
  auto up = [](cairo_t* cr) {
    cairo_move_to(cr, 4, 10);
    cairo_line_to(cr, 8, 6);
    cairo_line_to(cr, 12, 10);
  };
  add("minimum_btn_normal.png", Glyph16(minimize, 0xff666666));
  // The third argument adds the hover disc: alpha 0x1a is 26 of 255, about 10 percent black.
  add("minimum_btn_hover.png", Glyph16(minimize, 0xff262626, 0x1a000000));
  add("close_btn_normal.png", Glyph16(cross, 0xff666666));
  add("close_btn_hover.png", Glyph16(cross, 0xffffffff, 0xffff4d4f));
  add("expand_down_btn_normal.png", Glyph16(down, kBrand));
  // The disc is kBrand's own red, green and blue with the alpha lowered to 0x1a.
  add("expand_down_btn_hover.png", Glyph16(down, kBrandDeep, 0x1a0080ff));
  add("expand_up_btn_normal.png", Glyph16(up, kBrand));
  add("expand_up_btn_hover.png", Glyph16(up, kBrandDeep, 0x1a0080ff));
  add("arrow.png", Png(12, 12, [](cairo_t* cr) {
        Color(cr, 0xff8c8c8c);
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, 4.5, 2.5);
        cairo_line_to(cr, 8, 6);
        cairo_line_to(cr, 4.5, 9.5);
        cairo_stroke(cr);
      }));

  add("normal_opt.png", Png(16, 16, [](cairo_t* cr) {
        // The 1-pixel outline reaches half a pixel beyond the path, so the box spans 1 to 15, the
        // same as the filled box of select_opt.png. The option thus keeps its size when toggled.
        RoundRect(cr, 1.5, 1.5, 13, 13, 3);
        Color(cr, 0xffffffff);
        cairo_fill_preserve(cr);
        Color(cr, 0xffbfbfbf);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
      }));
  add("select_opt.png", Png(16, 16, [](cairo_t* cr) {
        RoundRect(cr, 1, 1, 14, 14, 3);
        Color(cr, kBrand);
        cairo_fill(cr);
        // The fill consumed the box path, so the tick starts a new one and is stroked alone.
        Color(cr, 0xffffffff);
        cairo_set_line_width(cr, 1.8);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_move_to(cr, 4.5, 8.2);
        cairo_line_to(cr, 7, 10.7);
        cairo_line_to(cr, 11.5, 5.5);
        cairo_stroke(cr);
      }));

  add("carousel_enable_btn.png", Dot(kBrand, 4));
  add("carousel_disable_btn.png", Dot(0xffcfd8e3, 3));

  add("feedback_icon.png", Png(17, 17, [](cairo_t* cr) {
        RoundRect(cr, 1.5, 2, 14, 10.5, 3);
        // The tail joins the bubble's path as a second part; cairo_fill closes its open side
        // itself.
        cairo_move_to(cr, 5, 12);
        cairo_line_to(cr, 4.5, 15.5);
        cairo_line_to(cr, 8.5, 12);
        Color(cr, kBrand);
        cairo_fill(cr);
        Color(cr, 0xffffffff);
        // The middle dot sits at the bubble's centre, 1.5 + 14 / 2 = 8.5 across and 2 + 10.5 / 2 =
        // 7.25 down. Filling inside the loop clears the path, so no line links one dot to the
        // next.
        for (double x : {5.5, 8.5, 11.5}) {
          cairo_arc(cr, x, 7.25, 1.1, 0, 2 * M_PI);
          cairo_fill(cr);
        }
      }));

  // Equal colours at both ends make a flat bar; the light one has the same 600 by 6 size with a
  // real gradient.
  add("process_normal.png", Bar(0xffe6eaf0, 0xffe6eaf0));
  add("process_light.png", Bar(0xff4db0ff, 0xff0070f0));

  add("custom_install_edit.png", FlatButton(600, 32, 4, 0xfff2f2f2, 0xffe3e3e3));
  add("browse_btn_normal.png", FlatButton(72, 28, 4, 0xffffffff, 0xff99ccff));
  add("browse_btn_hover.png", FlatButton(72, 28, 4, 0xffe6f2ff, kBrand));

  // The states of a button share size and radius and differ only in colour, so swapping them does
  // not move the edges. A change of size here has to be made in each state, the AppButton canvas
  // included.
  add("main_btn_normal.png", BrandButton(148, 42, 6, 0xff1a8cff, 0xff0073e6));
  add("main_btn_hover.png", BrandButton(148, 42, 6, 0xff40a0ff, 0xff1a86f0));
  // The disabled state is a flat fill with a border, without the sheen of the active ones.
  add("main_btn_disable.png", FlatButton(148, 42, 6, 0xffececec, 0xffe0e0e0));
  add("main_app_btn_normal.png", AppButton(0xff1a8cff, 0xff0073e6, 0xffffffff));
  add("main_app_btn_hover.png", AppButton(0xff40a0ff, 0xff1a86f0, 0xffffffff));
  add("main_app_btn_disable.png", AppButton(0xffececec, 0xffe6e6e6, 0xffb8b8b8));

  add("sdk_cancel_btn_normal.png", FlatButton(136, 48, 6, 0xffffffff, 0xffd4d4d4));
  add("sdk_cancel_btn_hover.png", FlatButton(136, 48, 6, 0xfff5f7fa, 0xffb8b8b8));
  add("sdk_confirm_btn_normal.png", BrandButton(136, 48, 6, 0xff1a8cff, 0xff0073e6));
  add("sdk_confirm_btn_hover.png", BrandButton(136, 48, 6, 0xff40a0ff, 0xff1a86f0));
  // No border is passed, so only the inset fill is drawn.
  add("sdk_confirm_btn_disable.png", FlatButton(136, 48, 6, 0xffa9d2fb));

  add("confirm_btn_normal.png", BrandButton(112, 40, 4, 0xff1a8cff, 0xff0073e6));
  add("confirm_btn_hover.png", BrandButton(112, 40, 4, 0xff40a0ff, 0xff1a86f0));
  add("cancel_btn_normal.png", FlatButton(112, 40, 4, 0xffffffff, 0xffd4d4d4));
  add("cancel_btn_hover.png", FlatButton(112, 40, 4, 0xfff5f7fa, 0xffb8b8b8));
}

}  // namespace skin
