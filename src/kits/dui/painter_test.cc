// What every painter must draw alike, whichever library draws: the same pixels for shapes, clips
// and pictures, and text inside its box where the alignment puts it. Runs on both builds.
#include "src/kits/dui/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/zip_builder.h"

namespace dui {
namespace {

constexpr Color kRed = 0xffff0000;
constexpr Color kBlue = 0xff0000ff;
constexpr Color kGreen = 0xff00ff00;

// Pixels are 0xAARRGGBB, so the shift leaves the alpha alone: 0xffff0000 gives 255 and an
// untouched pixel gives 0.
uint32_t Alpha(uint32_t pixel) {
  return pixel >> 24;
}

// Runs draw on a fresh w by h bitmap and hands the bitmap back. The size is in device pixels and
// isn't multiplied by scale, so a test at scale 2 sees only the top left quarter of its logical
// area.
Bitmap Draw(int w,
            int h,
            const std::function<void(Painter&)>& draw,
            double scale = 1,
            Skin* skin = nullptr) {
  Bitmap target(w, h);
  {
    // The painter lives in its own block so that it is destroyed before target is returned;
    // whatever it still has to write then lands in the bitmap the caller gets.
    std::unique_ptr<Painter> painter = CreatePainter(target, skin, scale);
    draw(*painter);
  }
  return target;
}

// Where a text put its ink: the box of pixels at least half covered.
struct Ink {
  // The start values lose against the first pixel found. right and bottom are exclusive, so right
  // - left is the width. With no ink the box is meaningless, which is why callers check empty()
  // first.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int pixels = 0;
  bool empty() const { return pixels == 0; }
  double center_x() const { return (left + right) / 2.0; }
  double center_y() const { return (top + bottom) / 2.0; }
};

// Scans the half-open range [x0, x1) by [y0, y1); a negative end stands for the bitmap's edge.
// Nothing is clamped, so explicit ends must lie within the bitmap.
Ink InkOf(const Bitmap& b, int x0 = 0, int x1 = -1, int y0 = 0, int y1 = -1) {
  Ink ink;
  x1 = x1 < 0 ? b.width : x1;
  y1 = y1 < 0 ? b.height : y1;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Fainter pixels are the soft fringes of glyphs, which vary between text libraries and would
      // blur the box by a pixel.
      if (Alpha(b.at(x, y)) < 128)
        continue;
      ++ink.pixels;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x + 1);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y + 1);
    }
  }
  return ink;
}

// Bands of rows with ink, separated by rows without: the lines of a text.
std::vector<std::pair<int, int>> InkRows(const Bitmap& b) {
  // Bands are half-open like Ink: ink in rows 2, 3 and 6 gives {2, 4} and {6, 7}. Lines whose ink
  // touches without a blank row between them merge into one band.
  std::vector<std::pair<int, int>> bands;
  bool in = false;
  for (int y = 0; y < b.height; ++y) {
    // The -1 keeps the full width while y and y + 1 narrow the scan to a single row.
    const bool has = !InkOf(b, 0, -1, y, y + 1).empty();
    if (has && !in)
      bands.push_back({y, y + 1});
    if (has)
      bands.back().second = y + 1;
    in = has;
  }
  return bands;
}

ImageRef Picture(const char* file) {
  ImageRef image;
  image.file = file;
  return image;
}

FontSpec Font(int size_px) {
  FontSpec font;
  font.size_px = size_px;
  return font;
}

// One drawing on a 20 by 20 bitmap. draw works in logical units, while the coordinates in expect
// are device pixels, after scaling.
struct PixelCase {
  const char* name;
  std::function<void(Painter&)> draw;
  double scale;
  // Pixels and what they must hold exactly.
  std::vector<std::tuple<int, int, uint32_t>> expect;
};

TEST(PainterTest, ShapesAndClipsHitTheirPixels) {
  const PixelCase cases[] = {
      {"rect edges are pixel edges",
       [](Painter& p) {
         // Right and bottom are exclusive: this fills columns 2 to 11 and rows 3 to 8, so the
         // expectations probe both sides of each edge.
         p.FillRect({2, 3, 12, 9}, kRed);
       },
       1,
       {{2, 3, kRed}, {11, 8, kRed}, {1, 3, 0}, {12, 8, 0}, {2, 2, 0}, {11, 9, 0}}},
      {"scale doubles the rect",
       [](Painter& p) {
         // Doubled, the rect becomes {2, 2, 6, 6}: pixel 5 is the last one filled and pixel 6 is
         // already outside.
         p.FillRect({1, 1, 3, 3}, kRed);
       },
       2,
       {{2, 2, kRed}, {5, 5, kRed}, {1, 1, 0}, {6, 6, 0}}},
      {"round rect leaves its corners empty",
       [](Painter& p) {
         p.FillRoundRect({0, 0, 20, 20}, 6, 6, kRed);
       },
       1,
       {{0, 0, 0},
        {19, 0, 0},
        {0, 19, 0},
        {19, 19, 0},
        {10, 0, kRed},
        {0, 10, kRed},
        {10, 10, kRed}}},
      {"radii larger than the rect are clamped to an ellipse",
       [](Painter& p) {
         // The radii shrink to half the sides, 10 and 5. The top row of that ellipse has ink only
         // near the middle, so (2, 0) stays empty although it is two pixels from the corner.
         p.FillRoundRect({0, 0, 20, 10}, 50, 50, kRed);
       },
       1,
       {{0, 0, 0}, {19, 9, 0}, {2, 0, 0}, {10, 5, kRed}, {10, 1, kRed}, {1, 5, kRed}}},
      {"a stroke lies inside the rect",
       [](Painter& p) {
         // A width of 2 covers columns 2 and 3 on the left and 16 and 17 on the right. A stroke
         // centred on the edge would also colour column 1 and fail.
         p.StrokeRect({2, 2, 18, 18}, 2, kBlue);
       },
       1,
       {{2, 10, kBlue},
        {3, 10, kBlue},
        {17, 10, kBlue},
        {10, 16, kBlue},
        {1, 10, 0},
        {4, 10, 0},
        {18, 10, 0},
        {10, 10, 0}}},
      {"clips intersect and pop back",
       [](Painter& p) {
         p.PushClip({0, 0, 10, 10});
         // Together with the outer clip this leaves {5, 5, 10, 10}: (9, 9) turns red, while (12,
         // 12) is inside this clip but outside the outer one.
         p.PushClip({5, 5, 20, 20});
         p.FillRect({0, 0, 20, 20}, kRed);
         p.PopClip();
         // After one pop the outer clip must be back in full, so blue reaches (1, 1), which the
         // inner clip had excluded.
         p.FillRect({0, 0, 3, 3}, kBlue);
         p.FillRect({12, 0, 20, 3}, kBlue);  // outside the outer clip
         p.PopClip();
         // Both clips are gone here; green at (17, 17) shows that nothing of the outer one
         // lingers.
         p.FillRect({15, 15, 20, 20}, kGreen);
       },
       1,
       {{7, 7, kRed},
        {9, 9, kRed},
        {4, 7, 0},
        {12, 12, 0},
        {1, 1, kBlue},
        {14, 1, 0},
        {17, 17, kGreen}}},
      {"a round clip cuts the corners",
       [](Painter& p) {
         // The two extra arguments are the corner radii, the same as in the round rect case, so
         // the clipped fill has to lose the same corners.
         p.PushClip({0, 0, 20, 20}, 6, 6);
         p.FillRect({0, 0, 20, 20}, kRed);
         p.PopClip();
       },
       1,
       {{0, 0, 0}, {19, 19, 0}, {10, 10, kRed}, {10, 0, kRed}}},
  };
  for (const PixelCase& c : cases) {
    Bitmap b = Draw(20, 20, c.draw, c.scale);
    for (const auto& [x, y, want] : c.expect) {
      // The comparison is exact, so the cases name only pixels that are fully covered or not
      // touched at all, never an anti-aliased one.
      EXPECT_EQ(b.at(x, y), want) << c.name << " at " << x << "," << y;
    }
  }
}

TEST(PainterTest, PolygonsAreAntiAliased) {
  const PointF triangle[] = {{0, 0}, {20, 0}, {0, 20}};
  Bitmap b = Draw(20, 20, [&](Painter& p) { p.FillPolygon(triangle, kRed); });
  EXPECT_EQ(b.at(2, 2), kRed);
  EXPECT_EQ(b.at(18, 18), 0u);
  // Pixels the hypotenuse crosses are partly covered.
  int partial = 0;
  for (int x = 0; x < 20; ++x) {
    // The hypotenuse is the line x + y = 20, which cuts each pixel (x, 19 - x) corner to corner.
    // Half coverage means an alpha near 128, well inside the window of 21 to 234; a hard edge
    // would give only 0 or 255.
    const uint32_t a = Alpha(b.at(x, 19 - x));
    partial += a > 20 && a < 235;
  }
  EXPECT_GE(partial, 10);
}

TEST(PainterTest, FocusRectIsADottedLineInside) {
  Bitmap b = Draw(20, 20, [](Painter& p) { p.DrawFocusRect({0, 0, 20, 20}); });
  int on = 0, off = 0;
  // Columns near the corners are left out, because the vertical sides of the frame run there and
  // would disturb the count.
  for (int x = 3; x < 17; ++x) {
    const uint32_t a = Alpha(b.at(x, 1));
    on += a > 150;
    off += a < 50;
    // The line has to run in row 1, one pixel inside the rect, so row 0 stays empty, and row 10
    // shows that the interior isn't filled.
    EXPECT_EQ(b.at(x, 0), 0u) << x;
    EXPECT_EQ(b.at(x, 10), 0u) << x;
  }
  // Of the 14 columns, dots of one pixel on and one off give 7 and 7. A solid line fails the
  // second check, a missing line the first.
  EXPECT_GE(on, 5);
  EXPECT_GE(off, 5);
}

TEST(PainterTest, PicturesCoverTheirRect) {
  // Both pictures have a single colour, so any pixel of another colour comes from the scaling or
  // from the placement.
  auto skin = testing::MakeSkin({{"img/p.png", testing::MakePng(2, 2, 0xff3366cc)},
                                 {"img/q.png", testing::MakePng(6, 4, 0xff112233)}});
  ASSERT_TRUE(skin);
  // Stretched: every pixel of the rect is the picture's colour up to its edges, nothing beyond.
  Bitmap b = Draw(
      20, 20,
      [](Painter& p) {
        EXPECT_TRUE(p.DrawImage(Picture("img/p.png"), {3, 3, 17, 13}));
      },
      1, skin.get());
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 3 && x < 17 && y >= 3 && y < 13;
      // Exact equality up to the border matters: a filter that samples beyond the picture would
      // blend its edge pixels with transparency.
      EXPECT_EQ(b.at(x, y), inside ? 0xff3366ccu : 0u) << x << "," << y;
    }
  }
  // At its own size; a missing picture draws nothing and says so.
  b = Draw(
      20, 20,
      [](Painter& p) {
        // The rect is 6 by 4, the picture's own size, so (6, 5) is its last pixel and (7, 5) lies
        // just outside.
        EXPECT_TRUE(p.DrawImage(Picture("img/q.png"), {1, 2, 7, 6}));
        // The rect spans the whole target, so a placeholder drawn for the missing picture would
        // show up at (10, 10).
        EXPECT_FALSE(p.DrawImage(Picture("img/none.png"), {0, 0, 20, 20}));
      },
      1, skin.get());
  EXPECT_EQ(b.at(1, 2), 0xff112233u);
  EXPECT_EQ(b.at(6, 5), 0xff112233u);
  EXPECT_EQ(b.at(7, 5), 0u);
  EXPECT_EQ(b.at(10, 10), 0u);
}

struct AlignCase {
  HAlign align;
  VAlign valign;
};

TEST(PainterTest, TextSitsWhereItsAlignmentPutsIt) {
  // The rect is smaller than the 200 by 60 bitmap on all sides, so text that spills over leaves
  // visible ink instead of being cut off by the bitmap.
  const Rect rc{10, 4, 190, 56};
  const AlignCase cases[] = {
      {HAlign::kLeft, VAlign::kTop},     {HAlign::kCenter, VAlign::kCenter},
      {HAlign::kRight, VAlign::kBottom}, {HAlign::kLeft, VAlign::kBottom},
      {HAlign::kRight, VAlign::kTop},
  };
  for (const AlignCase& c : cases) {
    TextStyle style;
    style.align = c.align;
    style.valign = c.valign;
    Bitmap b = Draw(200, 60, [&](Painter& p) {
      p.DrawText("Install 立即安装", rc, Font(16), 0xff000000, style);
    });
    const Ink ink = InkOf(b);
    const std::string name = std::to_string(static_cast<int>(c.align)) + "/" +
                             std::to_string(static_cast<int>(c.valign));
    // Stops at the first blank result, because the bounds of an empty Ink would make the checks
    // below report nonsense.
    ASSERT_FALSE(ink.empty()) << name;
    EXPECT_GE(ink.left, rc.left) << name;
    EXPECT_LE(ink.right, rc.right) << name;
    EXPECT_GE(ink.top, rc.top) << name;
    EXPECT_LE(ink.bottom, rc.bottom) << name;
    // The four Chinese characters alone take about 64 pixels at this size, so more than 80 means
    // that the Latin word was drawn too.
    EXPECT_GT(ink.right - ink.left, 80) << name;
    if (c.align == HAlign::kLeft) {
      EXPECT_LE(ink.left, rc.left + 3) << name;
    }
    if (c.align == HAlign::kCenter) {
      EXPECT_NEAR(ink.center_x(), (rc.left + rc.right) / 2.0, 3) << name;
    }
    if (c.align == HAlign::kRight) {
      EXPECT_GE(ink.right, rc.right - 3) << name;
    }
    if (c.valign == VAlign::kTop) {
      // The vertical slack is larger than the horizontal one because a line box has room above and
      // below its letters that holds no ink.
      EXPECT_LE(ink.top, rc.top + 8) << name;
    }
    if (c.valign == VAlign::kCenter) {
      EXPECT_NEAR(ink.center_y(), (rc.top + rc.bottom) / 2.0, 4) << name;
    }
    if (c.valign == VAlign::kBottom) {
      EXPECT_GE(ink.bottom, rc.bottom - 8) << name;
    }
  }
}

TEST(PainterTest, ElidedLinesStayInsideTheirRect) {
  const std::string text = "C:\\Program Files\\Zedmont\\Nimbrel\\components\\engine";
  const Rect rc{10, 0, 130, 30};
  // The bitmap is far wider than the rect, so text that runs past the right edge at 130 stays
  // measurable. The default style must neither clip nor shorten it, or the next assertion fails.
  Bitmap plain = Draw(400, 30, [&](Painter& p) { p.DrawText(text, rc, Font(14), 0xff000000, {}); });
  ASSERT_GT(InkOf(plain).right, rc.right);  // too long for the rect without elision
  for (bool path : {false, true}) {
    TextStyle style;
    style.end_ellipsis = !path;
    style.path_ellipsis = path;
    Bitmap b =
        Draw(400, 30, [&](Painter& p) { p.DrawText(text, rc, Font(14), 0xff000000, style); });
    const Ink ink = InkOf(b);
    ASSERT_FALSE(ink.empty()) << path;
    EXPECT_GE(ink.left, rc.left) << path;
    EXPECT_LE(ink.right, rc.right) << path;
    // The rect is 120 wide, so at least 91 pixels of ink are needed; a lone ellipsis wouldn't
    // pass.
    EXPECT_GT(ink.right - ink.left, rc.width() * 3 / 4) << path << ": elided, not emptied";
  }
  // The middle goes: the end of the path is still drawn, the end elision draws something else.
  TextStyle end, middle;
  end.end_ellipsis = true;
  middle.path_ellipsis = true;
  Bitmap end_b =
      Draw(400, 30, [&](Painter& p) { p.DrawText(text, rc, Font(14), 0xff000000, end); });
  Bitmap mid_b =
      Draw(400, 30, [&](Painter& p) { p.DrawText(text, rc, Font(14), 0xff000000, middle); });
  const Rect tail_rc{10, 0, 130, 30};
  Bitmap tail = Draw(400, 30, [&](Painter& p) {
    TextStyle right;
    // The reference is the last path component set flush right. The path-elided line can match it
    // only if it also ends at the right edge of the rect.
    right.align = HAlign::kRight;
    p.DrawText("engine", tail_rc, Font(14), 0xff000000, right);
  });
  // Returns the number of pixels that differ, over the full height and columns x0 to x1 - 1, so a
  // low value means the same picture.
  auto same_region = [](const Bitmap& a, const Bitmap& b, int x0, int x1) {
    int differ = 0;
    for (int y = 0; y < a.height; ++y) {
      for (int x = x0; x < x1; ++x)
        differ += (Alpha(a.at(x, y)) > 128) != (Alpha(b.at(x, y)) > 128);
    }
    return differ;
  };
  const Ink tail_ink = InkOf(tail);
  // Only the columns of the reference word are compared, since the rest of the elided path lies to
  // their left. Up to 11 pixels may differ through glyph positioning.
  EXPECT_LT(same_region(mid_b, tail, tail_ink.left, tail_ink.right), 12);
  EXPECT_GT(same_region(end_b, tail, tail_ink.left, tail_ink.right), 12);
}

TEST(PainterTest, WordBreakMakesLinesAlignedEachWithinTheWidth) {
  // Nine characters of about one em each, four to a line: lines of 4, 4 and 1.
  const Rect rc{20, 0, 20 + 4 * 16 + 6, 100};
  for (HAlign align : {HAlign::kLeft, HAlign::kCenter, HAlign::kRight}) {
    TextStyle style;
    style.wordbreak = true;
    style.valign = VAlign::kTop;
    style.align = align;
    Bitmap b = Draw(120, 100, [&](Painter& p) {
      p.DrawText("安装安装安装安装安", rc, Font(16), 0xff000000, style);
    });
    const auto rows = InkRows(b);
    ASSERT_EQ(rows.size(), 3u) << static_cast<int>(align);
    // The last line holds a single character, which makes it the telling one: if the block were
    // aligned as a whole, it would stay at the left of the block instead of moving to the centre
    // or the right.
    const Ink last = InkOf(b, 0, -1, rows[2].first, rows[2].second);
    const Ink first = InkOf(b, 0, -1, rows[0].first, rows[0].second);
    EXPECT_GE(first.left, rc.left);
    EXPECT_LE(first.right, rc.right);
    EXPECT_LT(last.right - last.left, 20);  // one character
    if (align == HAlign::kLeft) {
      EXPECT_LE(last.left, rc.left + 3);
    }
    if (align == HAlign::kCenter) {
      EXPECT_NEAR(last.center_x(), (rc.left + rc.right) / 2.0, 3);
    }
    if (align == HAlign::kRight) {
      EXPECT_GE(last.right, rc.right - 3);
    }
  }
}

TEST(PainterTest, ChineseTextIsDrawnAsGlyphs) {
  const FontSpec font = Font(16);
  // Two characters of 16 pixels make about 32; the bounds leave room for fonts with other
  // advances.
  EXPECT_GT(MeasureText("安装", font).cx, 20);
  EXPECT_LT(MeasureText("安装", font).cx, 40);
  EXPECT_GT(MeasureText("安装安装", font).cx, MeasureText("安装", font).cx);
  const int line = FontLineHeight(font);
  EXPECT_GE(line, 16);
  EXPECT_LE(line, 32);
  // Different characters give different pictures: boxes for missing glyphs would all look alike.
  auto draw = [&](const char* text) {
    return Draw(40, 30, [&](Painter& p) {
      p.DrawText(text, {0, 0, 40, 30}, font, 0xff000000, {});
    });
  };
  const Bitmap an = draw("安"), zhuang = draw("装"), kuai = draw("快");
  // Rules out a blank drawing first.
  EXPECT_GT(InkOf(an).pixels, 10);
  // Walks both pixel arrays with one index, which requires bitmaps of equal size.
  auto differing = [](const Bitmap& a, const Bitmap& b) {
    int n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
      n += (Alpha(a.pixels[i]) > 128) != (Alpha(b.pixels[i]) > 128);
    return n;
  };
  EXPECT_GT(differing(an, zhuang), 20);
  EXPECT_GT(differing(zhuang, kuai), 20);
}

TEST(PainterTest, BoldAndUnderlineAddInk) {
  auto ink = [](bool bold, bool underline) {
    FontSpec font = Font(16);
    font.bold = bold;
    font.underline = underline;
    return InkOf(Draw(120, 30, [&](Painter& p) {
      p.DrawText("Pelivo 安装", {0, 0, 120, 30}, font, 0xff000000, {});
    }));
  };
  const Ink regular = ink(false, false), bold = ink(true, false), underlined = ink(false, true);
  // Bold has to add more than a quarter of the regular ink, so a change of a few edge pixels isn't
  // taken for bold.
  EXPECT_GT(bold.pixels, regular.pixels * 5 / 4);
  EXPECT_GT(underlined.pixels, regular.pixels);
  // None of the Latin letters used has a descender, so an underline has room to become the lowest
  // ink.
  EXPECT_GT(underlined.bottom, regular.bottom);  // the line lies below the letters
}

TEST(PainterTest, PngRoundTripKeepsPremultipliedPixels) {
  Bitmap b(4, 2);
  // In each pixel no colour channel exceeds alpha, as premultiplied data requires. The set covers
  // opaque, fully transparent, half covered and the faintest nonzero alpha.
  const uint32_t pixels[] = {0xff102030, 0x00000000, 0x80402000, 0x40101010,
                             0xffffffff, 0xc0c00000, 0x01010101, 0xff000000};
  std::copy(std::begin(pixels), std::end(pixels), b.pixels.begin());
  const std::string path = ::testing::TempDir() + "round_trip_图.png";
  ASSERT_TRUE(WritePng(b, path));
  // The path is UTF-8 and has a character outside ASCII. Going through u8string says so
  // explicitly; a plain std::string would be read in the platform's narrow encoding.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::vector<uint8_t> bytes;
  {
    // The stream closes at the end of this block, before the file is removed, since Windows
    // doesn't delete a file that is still open.
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(file);
  std::optional<Bitmap> back = DecodePng(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width, 4);
  ASSERT_EQ(back->height, 2);
  for (size_t i = 0; i < std::size(pixels); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int want = (pixels[i] >> shift) & 0xFF, got = (back->pixels[i] >> shift) & 0xFF;
      // PNG stores colours without premultiplication, so each channel is divided by alpha and
      // multiplied back. 0x40 at alpha 0x80 becomes 127 or 128 in the file and returns as 64;
      // other values may round one off.
      EXPECT_NEAR(got, want, 1) << "pixel " << i << " shift " << shift;
    }
  }
  // An empty bitmap has nothing to write, and a missing folder is an error rather than something
  // to create.
  EXPECT_FALSE(WritePng(Bitmap(), path));
  EXPECT_FALSE(WritePng(b, ::testing::TempDir() + "no such folder/x.png"));
}

TEST(PainterTest, PngDecodingOpaqueAndBroken) {
  // Without an alpha channel in the file, the decoder has to supply 0xff itself.
  const std::string rgb = testing::MakePng(3, 2, 0xff336699, /*alpha=*/false);
  std::optional<Bitmap> opaque =
      DecodePng({reinterpret_cast<const uint8_t*>(rgb.data()), rgb.size()});
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->at(2, 1), 0xff336699u);
  // The colour is passed unpremultiplied: red 0xff at alpha 0x80 must come back as red 0x80.
  const std::string rgba = testing::MakePng(3, 2, 0x80ff0000);
  std::optional<Bitmap> half =
      DecodePng({reinterpret_cast<const uint8_t*>(rgba.data()), rgba.size()});
  ASSERT_TRUE(half);
  EXPECT_NEAR(static_cast<int>(half->at(0, 0) >> 24), 0x80, 1);
  EXPECT_NEAR(static_cast<int>((half->at(0, 0) >> 16) & 0xFF), 0x80, 1);  // premultiplied

  // Four ways to fail: no data, no PNG signature, a picture cut off halfway, and the valid 8-byte
  // signature followed by junk.
  const std::string broken[] = {"", "not a png at all", rgba.substr(0, rgba.size() / 2),
                                rgba.substr(0, 8) + std::string(64, 'x')};
  for (const std::string& bytes : broken) {
    EXPECT_FALSE(DecodePng({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}))
        << bytes.size();
  }
}

}  // namespace
}  // namespace dui
