// The Windows painter: GDI+ draws straight into the target's pixels, with the Linux painter's
// geometry (pixel edges at whole coordinates, round corners, text placement), so both builds
// draw the same pictures.
#include "src/kits/dui/painter.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "src/kits/dui/gdiplus_support.h"
#include "src/platform/text.h"

namespace dui {

namespace {

using Gdiplus::REAL;

std::mutex g_measure_mutex;  // the measuring graphics and the family cache are shared

// The first installed family of FontFamilies' list; the system's sans serif when none is.
std::wstring ChosenFamilyLocked(const std::string& family) {
  static std::map<std::string, std::wstring> cache;
  auto it = cache.find(family);
  if (it != cache.end())
    return it->second;
  EnsureGdiplus();
  std::wstring chosen;
  const std::string list = FontFamilies(family);
  size_t start = 0;
  while (chosen.empty() && start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos)
      comma = list.size();
    const std::wstring name = platform::Utf8ToWide(list.substr(start, comma - start));
    start = comma + 1;
    if (name.empty() || name == L"sans-serif")
      continue;
    Gdiplus::FontFamily candidate(name.c_str());
    if (candidate.IsAvailable())
      chosen = name;
  }
  if (chosen.empty()) {
    WCHAR name[LF_FACESIZE] = {};
    Gdiplus::FontFamily::GenericSansSerif()->GetFamilyName(name);
    chosen = name;
  }
  cache[family] = chosen;
  return chosen;
}

std::wstring ChosenFamily(const std::string& family) {
  std::lock_guard<std::mutex> lock(g_measure_mutex);
  return ChosenFamilyLocked(family);
}

int StyleOf(const FontSpec& font, bool underline) {
  int style = Gdiplus::FontStyleRegular;
  if (font.bold)
    style |= Gdiplus::FontStyleBold;
  if (font.italic)
    style |= Gdiplus::FontStyleItalic;
  if (underline)
    style |= Gdiplus::FontStyleUnderline;
  return style;
}

// A font and its family, which must outlive it.
struct FontObjects {
  FontObjects(const std::wstring& family, const FontSpec& spec, bool underline = false)
      : family_(family.c_str()),
        font(&family_,
             static_cast<REAL>(spec.size_px),
             StyleOf(spec, underline),
             Gdiplus::UnitPixel) {}
  Gdiplus::FontFamily family_;
  Gdiplus::Font font;
};

// Where the font's underline lies: below the baseline and how thick, in pixels, with the
// baseline's distance from the line's top.
struct UnderlineMetrics {
  double ascent = 0;
  double offset = 0;
  double thickness = 1;
};

UnderlineMetrics Underline(const Gdiplus::Font& font, const FontSpec& spec) {
  UnderlineMetrics m;
  m.ascent = spec.size_px * 0.8;
  m.offset = std::max(1.0, spec.size_px / 10.0);
  m.thickness = std::max(1.0, spec.size_px / 16.0);
  // GDI+ keeps no underline metrics; the font's own come from GDI, at a large size for precision.
  Gdiplus::FontFamily family;
  font.GetFamily(&family);
  const int style = StyleOf(spec, false);
  const double em = family.GetEmHeight(style);
  if (em > 0)
    m.ascent = spec.size_px * family.GetCellAscent(style) / em;
  LOGFONTW lf{};
  lf.lfHeight = -1000;
  lf.lfWeight = spec.bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = spec.italic;
  WCHAR name[LF_FACESIZE] = {};
  family.GetFamilyName(name);
  wcsncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT hfont = CreateFontIndirectW(&lf);
  if (dc && hfont) {
    HGDIOBJ old = SelectObject(dc, hfont);
    OUTLINETEXTMETRICW otm{};
    otm.otmSize = sizeof(otm);
    if (GetOutlineTextMetricsW(dc, sizeof(otm), &otm) && otm.otmsUnderscoreSize > 0) {
      m.offset = std::max(0.0, -otm.otmsUnderscorePosition * spec.size_px / 1000.0);
      m.thickness = std::max(1.0, std::round(otm.otmsUnderscoreSize * spec.size_px / 1000.0));
    }
    SelectObject(dc, old);
  }
  if (hfont)
    DeleteObject(hfont);
  if (dc)
    DeleteDC(dc);
  return m;
}

// No padding around the text (the default format adds a sixth of an em on each side), so texts
// sit where Pango puts them; never clipped to the layout box, as Pango does not clip either.
void SetUpFormat(Gdiplus::StringFormat& format, bool wrap) {
  int flags = Gdiplus::StringFormatFlagsNoClip | Gdiplus::StringFormatFlagsMeasureTrailingSpaces;
  if (!wrap)
    flags |= Gdiplus::StringFormatFlagsNoWrap;
  format.SetFormatFlags(flags);
  format.SetTrimming(Gdiplus::StringTrimmingNone);
}

Gdiplus::SizeF Measure(Gdiplus::Graphics& g,
                       const std::wstring& text,
                       const Gdiplus::Font& font,
                       const Gdiplus::StringFormat& format,
                       REAL width) {
  Gdiplus::RectF box;
  const Gdiplus::RectF layout(0, 0, width, 1e6f);
  g.MeasureString(text.c_str(), static_cast<INT>(text.size()), &font, layout, &format, &box);
  return {box.Width, box.Height};
}

// UTF-16 text cut only between code points.
std::vector<std::wstring> CodePoints(const std::wstring& text) {
  std::vector<std::wstring> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) {
      out.push_back(text.substr(i, 2));
      ++i;
    } else {
      out.push_back(text.substr(i, 1));
    }
  }
  return out;
}

// The longest elision of text that fits width: the end replaced by "…", or the middle (a path
// keeps its start and its last folder). Done here rather than by GDI+'s trimming, which Wine
// does not elide the same way.
std::wstring Elide(Gdiplus::Graphics& g,
                   const std::wstring& text,
                   const Gdiplus::Font& font,
                   const Gdiplus::StringFormat& format,
                   REAL width,
                   bool middle) {
  constexpr REAL kUnbounded = 1e6f;
  if (Measure(g, text, font, format, kUnbounded).Width <= width)
    return text;
  const std::vector<std::wstring> cps = CodePoints(text);
  auto build = [&](size_t keep) {
    std::wstring out;
    const size_t head = middle ? (keep + 1) / 2 : keep;
    const size_t tail = keep - head;
    for (size_t i = 0; i < head; ++i)
      out += cps[i];
    out += L"\u2026";
    for (size_t i = cps.size() - tail; i < cps.size(); ++i)
      out += cps[i];
    return out;
  };
  size_t lo = 0, hi = cps.size() - 1;  // build(lo) is the shortest answer, even when too wide
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (Measure(g, build(mid), font, format, kUnbounded).Width <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return build(lo);
}

struct Tap {
  int index;
  float weight;
};

// For each pixel of a stretched axis, the source pixels it takes: linear between the two nearest
// when enlarging (the edge pixels repeat outwards), the covered pixels' average when shrinking.
std::vector<std::vector<Tap>> AxisTaps(int src, int dst) {
  std::vector<std::vector<Tap>> taps(dst);
  const double ratio = static_cast<double>(src) / dst;
  auto clamp = [src](int i) { return std::clamp(i, 0, src - 1); };
  for (int d = 0; d < dst; ++d) {
    if (ratio <= 1) {
      const double at = (d + 0.5) * ratio - 0.5;
      const int i = static_cast<int>(std::floor(at));
      const float f = static_cast<float>(at - i);
      taps[d] = {{clamp(i), 1 - f}, {clamp(i + 1), f}};
      continue;
    }
    const double from = d * ratio, to = (d + 1) * ratio;
    for (int i = static_cast<int>(std::floor(from)); i < static_cast<int>(std::ceil(to)); ++i) {
      const double part = std::min(to, i + 1.0) - std::max(from, static_cast<double>(i));
      if (part > 0)
        taps[d].push_back({clamp(i), static_cast<float>(part / ratio)});
    }
  }
  return taps;
}

// The picture resampled to w×h, channel by channel on premultiplied values.
Bitmap Stretch(const Bitmap& src, int w, int h) {
  const auto xs = AxisTaps(src.width, w);
  const auto ys = AxisTaps(src.height, h);
  std::vector<float> across(static_cast<size_t>(src.height) * w * 4, 0);
  for (int y = 0; y < src.height; ++y) {
    const uint32_t* row = src.row(y);
    for (int x = 0; x < w; ++x) {
      float* out = &across[(static_cast<size_t>(y) * w + x) * 4];
      for (const Tap& t : xs[x]) {
        for (int c = 0; c < 4; ++c)
          out[c] += t.weight * ((row[t.index] >> (8 * c)) & 0xFF);
      }
    }
  }
  Bitmap out(w, h);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = out.row(y);
    for (int x = 0; x < w; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& t : ys[y]) {
        const float* in = &across[(static_cast<size_t>(t.index) * w + x) * 4];
        for (int c = 0; c < 4; ++c)
          sum[c] += t.weight * in[c];
      }
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c)
        pixel |= static_cast<uint32_t>(std::clamp(std::lround(sum[c]), 0l, 255l)) << (8 * c);
      row[x] = pixel;
    }
  }
  return out;
}

// Where a line may not end or begin: before closing and after opening punctuation.
bool NoBreakBefore(wchar_t c) {
  return std::wstring_view(L"，。：；！？、）」』】》,.:;!?)]}%\u2026").find(c) !=
         std::wstring_view::npos;
}
bool NoBreakAfter(wchar_t c) {
  return std::wstring_view(L"（「『【《([{").find(c) != std::wstring_view::npos;
}
// Letters and digits of scripts that separate words by spaces stay together.
bool InWord(wchar_t c) {
  return c < 0x2E80 && c != L' ' && c != L'\t' && c != L'\n' && !NoBreakBefore(c) &&
         !NoBreakAfter(c) && c != L'-' && c != L'/' && c != L'\\';
}

// The text broken into lines that fit width: at spaces, between the characters of scripts
// written without spaces, after hyphens and slashes, and inside a word only when it alone is
// too wide; never before closing punctuation. Done here rather than by GDI+, whose wrapping
// under Wine breaks inside words.
std::vector<std::wstring> BreakLines(Gdiplus::Graphics& g,
                                     const std::wstring& text,
                                     const Gdiplus::Font& font,
                                     const Gdiplus::StringFormat& format,
                                     REAL width) {
  const std::vector<std::wstring> cps = CodePoints(text);
  auto join = [&](size_t from, size_t to) {
    std::wstring out;
    for (size_t i = from; i < to; ++i)
      out += cps[i];
    while (!out.empty() && out.back() == L' ')
      out.pop_back();
    return out;
  };
  auto fits = [&](size_t from, size_t to) {
    return Measure(g, join(from, to), font, format, 1e6f).Width <= width;
  };
  auto can_break = [&](size_t i) {  // between cps[i - 1] and cps[i]
    const wchar_t before = cps[i - 1][0], after = cps[i][0];
    if (before == L' ' || before == L'\n')
      return after != L' ';
    if (NoBreakBefore(after) || NoBreakAfter(before) || after == L' ')
      return false;
    return !(InWord(before) && InWord(after));
  };
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < cps.size()) {
    size_t end = start + 1, best = 0;
    for (; end <= cps.size(); ++end) {
      const bool forced = end < cps.size() && cps[end - 1][0] == L'\n';
      if (end < cps.size() && !forced && !can_break(end))
        continue;
      if (!fits(start, forced ? end - 1 : end))
        break;
      best = end;
      if (forced)
        break;
    }
    if (best == 0) {
      // One word wider than the line: as many of its characters as fit, one at least.
      best = start + 1;
      while (best < cps.size() && fits(start, best + 1))
        ++best;
    }
    std::wstring line = join(start, best);
    if (!line.empty() && line.back() == L'\n')
      line.pop_back();
    lines.push_back(line);
    start = best;
    while (start < cps.size() && cps[start][0] == L' ')
      ++start;
  }
  return lines;
}

Gdiplus::Color ToColor(Color c) {
  return Gdiplus::Color(static_cast<Gdiplus::ARGB>(c));
}

// Elliptic corners of radii rx, ry, at most half the size; a plain rectangle without radii.
void RoundRectPath(Gdiplus::GraphicsPath& path, const Rect& rc, double rx, double ry) {
  const REAL x = static_cast<REAL>(rc.left), y = static_cast<REAL>(rc.top);
  const REAL w = static_cast<REAL>(rc.width()), h = static_cast<REAL>(rc.height());
  rx = std::min<double>(rx, w / 2);
  ry = std::min<double>(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    path.AddRectangle(Gdiplus::RectF(x, y, w, h));
    return;
  }
  const REAL dx = static_cast<REAL>(2 * rx), dy = static_cast<REAL>(2 * ry);
  path.AddArc(x + w - dx, y, dx, dy, 270, 90);
  path.AddArc(x + w - dx, y + h - dy, dx, dy, 0, 90);
  path.AddArc(x, y + h - dy, dx, dy, 90, 90);
  path.AddArc(x, y, dx, dy, 180, 90);
  path.CloseFigure();
}

class GdiplusPainter : public Painter {
 public:
  GdiplusPainter(Bitmap& target, Skin* skin, double scale)
      : Painter(skin),
        width_(target.width),
        height_(target.height),
        scale_(scale),
        surface_(target.width,
                 target.height,
                 target.width * 4,
                 PixelFormat32bppPARGB,
                 reinterpret_cast<BYTE*>(target.pixels.data())),
        g_(&surface_) {
    g_.ScaleTransform(static_cast<REAL>(scale), static_cast<REAL>(scale));
    // Whole coordinates are pixel edges, as in Cairo; the default puts them on pixel centres.
    g_.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    g_.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    // Grayscale anti-aliasing: the picture is composited later, where ClearType's coloured
    // fringes would be wrong, and it compares with the Linux pictures.
    g_.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    g_.SetCompositingMode(Gdiplus::CompositingModeSourceOver);
  }
  ~GdiplusPainter() override { g_.Flush(Gdiplus::FlushIntentionSync); }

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
  void FillSmooth(const Gdiplus::GraphicsPath& path, Color color);
  void BlitDevice(const uint32_t* pixels, int x, int y, int w, int h);

  int width_;
  int height_;
  double scale_;
  Gdiplus::Bitmap surface_;
  Gdiplus::Graphics g_;
  std::vector<Gdiplus::GraphicsState> clips_;
};

void GdiplusPainter::FillRect(const Rect& rc, Color color) {
  Gdiplus::SolidBrush brush(ToColor(color));
  g_.FillRectangle(&brush,
                   Gdiplus::RectF(static_cast<REAL>(rc.left), static_cast<REAL>(rc.top),
                                  static_cast<REAL>(rc.width()), static_cast<REAL>(rc.height())));
}

void GdiplusPainter::FillRoundRect(const Rect& rc, int rx, int ry, Color color) {
  Gdiplus::GraphicsPath path;
  RoundRectPath(path, rc, rx, ry);
  FillSmooth(path, color);
}

void GdiplusPainter::StrokeRect(const Rect& rc, int width, Color color) {
  // The line lies inside the rectangle: four bands, which land on whole pixels where a pen of
  // Wine's GDI+ lands half a pixel off.
  if (width <= 0 || rc.empty())
    return;
  const int w = std::min({width, rc.width() / 2 + 1, rc.height() / 2 + 1});
  FillRect({rc.left, rc.top, rc.right, rc.top + w}, color);
  FillRect({rc.left, rc.bottom - w, rc.right, rc.bottom}, color);
  FillRect({rc.left, rc.top + w, rc.left + w, rc.bottom - w}, color);
  FillRect({rc.right - w, rc.top + w, rc.right, rc.bottom - w}, color);
}

void GdiplusPainter::FillPolygon(std::span<const PointF> points, Color color) {
  if (points.size() < 3)
    return;
  std::vector<Gdiplus::PointF> pts;
  pts.reserve(points.size());
  for (const PointF& p : points)
    pts.emplace_back(static_cast<REAL>(p.x), static_cast<REAL>(p.y));
  Gdiplus::GraphicsPath path(Gdiplus::FillModeWinding);
  path.AddPolygon(pts.data(), static_cast<INT>(pts.size()));
  FillSmooth(path, color);
}

// Wine's GDI+ fills paths without anti-aliasing, whatever the smoothing mode. The path is filled
// at kSub times the resolution into a mask and averaged down to coverage, which both systems
// rasterize alike; the result is composited pixel for pixel, so clips still apply.
void GdiplusPainter::FillSmooth(const Gdiplus::GraphicsPath& path, Color color) {
  constexpr int kSub = 4;
  Gdiplus::Matrix world;
  g_.GetTransform(&world);
  Gdiplus::RectF bounds;
  path.GetBounds(&bounds, &world);
  const int x0 = std::max(0, static_cast<int>(std::floor(bounds.X)));
  const int y0 = std::max(0, static_cast<int>(std::floor(bounds.Y)));
  const int x1 = std::min(width_, static_cast<int>(std::ceil(bounds.X + bounds.Width)));
  const int y1 = std::min(height_, static_cast<int>(std::ceil(bounds.Y + bounds.Height)));
  if (x1 <= x0 || y1 <= y0)
    return;
  const int w = x1 - x0, h = y1 - y0;
  std::vector<uint32_t> mask(static_cast<size_t>(w) * kSub * h * kSub, 0);
  {
    Gdiplus::Bitmap surface(w * kSub, h * kSub, w * kSub * 4, PixelFormat32bppPARGB,
                            reinterpret_cast<BYTE*>(mask.data()));
    Gdiplus::Graphics mg(&surface);
    mg.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    mg.SetSmoothingMode(Gdiplus::SmoothingModeNone);
    Gdiplus::Matrix to_mask;
    to_mask.Multiply(&world);
    to_mask.Translate(static_cast<REAL>(-x0), static_cast<REAL>(-y0), Gdiplus::MatrixOrderAppend);
    to_mask.Scale(kSub, kSub, Gdiplus::MatrixOrderAppend);
    mg.SetTransform(&to_mask);
    Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
    mg.FillPath(&white, &path);
    mg.Flush(Gdiplus::FlushIntentionSync);
  }
  const uint32_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF,
                 b = color & 0xFF;
  std::vector<uint32_t> tile(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t covered = 0;  // in 255ths, summed over the subpixels
      for (int sy = 0; sy < kSub; ++sy) {
        const uint32_t* row = mask.data() + (static_cast<size_t>(y) * kSub + sy) * w * kSub;
        for (int sx = 0; sx < kSub; ++sx)
          covered += row[x * kSub + sx] >> 24;
      }
      const uint32_t alpha = (covered * a + 255 * kSub * kSub / 2) / (255 * kSub * kSub);
      tile[static_cast<size_t>(y) * w + x] = alpha << 24 | ((r * alpha + 127) / 255) << 16 |
                                             ((g * alpha + 127) / 255) << 8 |
                                             ((b * alpha + 127) / 255);
    }
  }
  BlitDevice(tile.data(), x0, y0, w, h);
}

// Premultiplied device pixels composited at a device position, through the current clip.
void GdiplusPainter::BlitDevice(const uint32_t* pixels, int x, int y, int w, int h) {
  Gdiplus::Bitmap image(w, h, w * 4, PixelFormat32bppPARGB,
                        reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels)));
  const Gdiplus::GraphicsState state = g_.Save();
  g_.ResetTransform();
  g_.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  g_.DrawImage(&image, Gdiplus::Rect(x, y, w, h), 0, 0, w, h, Gdiplus::UnitPixel);
  g_.Restore(state);
}

void GdiplusPainter::DrawBitmap(const Bitmap& bitmap, const Rect& rc) {
  // Stretched here and composited pixel for pixel: Wine's GDI+ loses a row when it stretches, and
  // the edges must repeat outwards rather than fade into transparency on both systems.
  const int x0 = static_cast<int>(std::lround(rc.left * scale_));
  const int y0 = static_cast<int>(std::lround(rc.top * scale_));
  const int w = static_cast<int>(std::lround(rc.right * scale_)) - x0;
  const int h = static_cast<int>(std::lround(rc.bottom * scale_)) - y0;
  if (w <= 0 || h <= 0)
    return;
  if (w == bitmap.width && h == bitmap.height) {
    BlitDevice(bitmap.pixels.data(), x0, y0, w, h);
    return;
  }
  const Bitmap stretched = Stretch(bitmap, w, h);
  BlitDevice(stretched.pixels.data(), x0, y0, w, h);
}

void GdiplusPainter::DrawText(std::string_view text,
                              const Rect& rc,
                              const FontSpec& font,
                              Color color,
                              const TextStyle& style) {
  if (text.empty() || rc.empty())
    return;
  FontObjects objects(ChosenFamily(font.family), font);
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  SetUpFormat(format, false);
  std::wstring wide = platform::Utf8ToWide(text);
  const REAL width = static_cast<REAL>(rc.width());
  std::vector<std::wstring> lines;
  if (style.wordbreak) {
    lines = BreakLines(g_, wide, objects.font, format, width);
  } else if (style.end_ellipsis || style.path_ellipsis) {
    lines = {Elide(g_, wide, objects.font, format, width, style.path_ellipsis)};
  } else {
    lines = {wide};
  }
  const double line_height = Measure(g_, L"Ag", objects.font, format, 1e6f).Height;
  const double h = line_height * lines.size();
  double y = rc.top;
  if (style.valign == VAlign::kCenter)
    y = rc.top + (rc.height() - h) / 2.0;
  if (style.valign == VAlign::kBottom)
    y = rc.bottom - h;
  y = std::round(y);
  Gdiplus::SolidBrush brush(ToColor(color));
  std::optional<UnderlineMetrics> underline;
  if (font.underline)
    underline = Underline(objects.font, font);
  for (const std::wstring& line : lines) {
    const double w = Measure(g_, line, objects.font, format, 1e6f).Width;
    double x = rc.left;
    if (style.align == HAlign::kCenter)
      x = rc.left + (rc.width() - w) / 2.0;
    if (style.align == HAlign::kRight)
      x = rc.right - w;
    x = std::round(x);
    const Gdiplus::RectF layout(static_cast<REAL>(x), static_cast<REAL>(y),
                                static_cast<REAL>(std::ceil(w)) + 1,
                                static_cast<REAL>(std::ceil(line_height)));
    g_.DrawString(line.c_str(), static_cast<INT>(line.size()), &objects.font, layout, &format,
                  &brush);
    // Wine's GDI+ draws no underline, so it is drawn here on both systems.
    if (underline && w > 0) {
      const REAL top = static_cast<REAL>(std::round(y + underline->ascent + underline->offset));
      g_.FillRectangle(&brush, static_cast<REAL>(x), top, static_cast<REAL>(w),
                       static_cast<REAL>(underline->thickness));
    }
    y += line_height;
  }
}

void GdiplusPainter::PushClip(const Rect& rc, int rx, int ry) {
  clips_.push_back(g_.Save());
  Gdiplus::GraphicsPath path;
  RoundRectPath(path, rc, rx, ry);
  g_.SetClip(&path, Gdiplus::CombineModeIntersect);
}

void GdiplusPainter::PopClip() {
  if (clips_.empty())
    return;
  g_.Restore(clips_.back());
  clips_.pop_back();
}

// A 1×1 picture's graphics for measuring outside painting, set up as the painter's.
Gdiplus::Graphics& MeasuringGraphicsLocked() {
  static Gdiplus::Bitmap* surface = nullptr;
  static Gdiplus::Graphics* g = nullptr;
  if (!g) {
    EnsureGdiplus();
    surface = new Gdiplus::Bitmap(1, 1, PixelFormat32bppPARGB);
    g = new Gdiplus::Graphics(surface);
    g->SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    g->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
  }
  return *g;
}

}  // namespace

std::unique_ptr<Painter> CreatePainter(Bitmap& target, Skin* skin, double scale) {
  EnsureGdiplus();
  return std::make_unique<GdiplusPainter>(target, skin, scale);
}

std::string FontFamilies(const std::string& family) {
  std::string out = family.empty() ? std::string("Microsoft YaHei") : family;
  if (family == "微软雅黑")
    out = "微软雅黑,Microsoft YaHei";
  return out + ",WenQuanYi Micro Hei,Noto Sans CJK SC,Droid Sans Fallback,sans-serif";
}

int FontLineHeight(const FontSpec& font) {
  static std::map<std::tuple<std::string, int, bool>, int> cache;
  std::lock_guard<std::mutex> lock(g_measure_mutex);
  auto key = std::make_tuple(font.family, font.size_px, font.bold);
  auto it = cache.find(key);
  if (it != cache.end())
    return it->second;
  // A Windows font's tmHeight: ascent plus descent of the em scaled to the pixel size.
  Gdiplus::FontFamily family(ChosenFamilyLocked(font.family).c_str());
  const int style = StyleOf(font, false);
  const double em = family.GetEmHeight(style);
  const double cell = family.GetCellAscent(style) + family.GetCellDescent(style);
  const int h = em > 0 ? static_cast<int>(std::ceil(font.size_px * cell / em)) : font.size_px;
  cache[key] = h;
  return h;
}

Size MeasureText(std::string_view text, const FontSpec& font) {
  std::lock_guard<std::mutex> lock(g_measure_mutex);
  Gdiplus::Graphics& g = MeasuringGraphicsLocked();
  FontObjects objects(ChosenFamilyLocked(font.family), font);
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  SetUpFormat(format, false);
  const std::wstring wide = platform::Utf8ToWide(text);
  const Gdiplus::SizeF size = Measure(g, wide, objects.font, format, 1e6f);
  return {static_cast<int>(std::ceil(size.Width)), static_cast<int>(std::ceil(size.Height))};
}

}  // namespace dui
