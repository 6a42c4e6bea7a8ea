// Box layout: fixed sizes first, the rest shared, paddings as margins, floats by pos.
#include <gtest/gtest.h>

#include "src/kits/dui/painter.h"
#include "src/kits/dui/testing/zip_builder.h"
#include "src/kits/dui/window.h"

namespace dui {
namespace {

// Loads a one-file skin and runs the layout pass, so positions are current when a test reads them.
// A layout that does not load gives nullptr, which is why the callers assert on the result before
// dereferencing it.
std::unique_ptr<Window> Build(const std::string& attrs, const std::string& body) {
  auto skin = testing::MakeSkin({{"l.xml", testing::WrapLayout(attrs, body)}});
  auto w = std::make_unique<Window>(skin);
  if (!w->Load("l.xml"))
    return nullptr;
  w->EnsureLayout();
  return w;
}

// An unknown name gives the all -1 rectangle, so a misspelled control fails the comparison instead
// of crashing the test.
Rect PosOf(const Window& w, const char* name) {
  Control* c = w.FindControl(name);
  return c ? c->pos() : Rect{-1, -1, -1, -1};
}

TEST(LayoutTest, VerticalSharesRemainderAmongUnsizedChildren) {
  auto w = Build("size=\"200,100\"",
                 "<VerticalLayout name=\"root\">"
                 "<Control name=\"a\" height=\"20\" padding=\"5,10,0,0\"/>"
                 "<Control name=\"b\"/>"
                 "<Control name=\"c\" padding=\"0,0,0,3\"/>"
                 "<Control name=\"gone\" height=\"30\" visible=\"false\"/>"
                 "<Control name=\"d\" width=\"50\" height=\"10\" padding=\"7,0,9,0\"/>"
                 "</VerticalLayout>");
  ASSERT_TRUE(w);
  // Fixed: 10+20 + 3 + 10 = 43; 57 left for b and c: 28 and 29 (the last one takes the rest).
  EXPECT_EQ(PosOf(*w, "root"), (Rect{0, 0, 200, 100}));
  // The height of 20 does not include the top padding: the box starts at 10 and ends at 30, where
  // b begins.
  EXPECT_EQ(PosOf(*w, "a"), (Rect{5, 10, 200, 30}));
  EXPECT_EQ(PosOf(*w, "b"), (Rect{0, 30, 200, 58}));
  // The bottom padding of 3 lies outside the box, so d starts at 87 + 3 = 90. The hidden control
  // between them takes no space.
  EXPECT_EQ(PosOf(*w, "c"), (Rect{0, 58, 200, 87}));
  // With a fixed width the box runs from 7 to 7 + 50 = 57; the right padding of 9 does not change
  // it.
  EXPECT_EQ(PosOf(*w, "d"), (Rect{7, 90, 57, 100}));
}

TEST(LayoutTest, HorizontalPlacesFixedWidthsAndFloats) {
  auto w = Build("size=\"300,40\"",
                 "<VerticalLayout><HorizontalLayout name=\"row\" padding=\"0,8,0,0\" height=\"32\">"
                 "<Control name=\"a\" width=\"100\" height=\"10\" padding=\"32,3,0,0\"/>"
                 "<Control name=\"fill\" padding=\"0,0,24,0\"/>"
                 "<Control name=\"f\" float=\"true\" pos=\"258,2,290,30\"/>"
                 "</HorizontalLayout></VerticalLayout>");
  ASSERT_TRUE(w);
  EXPECT_EQ(PosOf(*w, "row"), (Rect{0, 8, 300, 40}));
  // Paddings add to the row's own origin: top 8 + 3 = 11, left 0 + 32 = 32.
  EXPECT_EQ(PosOf(*w, "a"), (Rect{32, 11, 132, 21}));
  // The unsized child gets what is left of the row: 300 - 132 - 24 = 144, from 132 to 276. The
  // float takes no share of it.
  EXPECT_EQ(PosOf(*w, "fill"), (Rect{132, 8, 276, 40}));
  // A float's pos counts from the row's corner, not the window's, so 2 and 30 become 10 and 38.
  EXPECT_EQ(PosOf(*w, "f"), (Rect{258, 10, 290, 38}));
}

TEST(LayoutTest, LabelWithoutHeightIsOneLineHigh) {
  auto w = Build("size=\"200,200\"",
                 "<Font id=\"0\" name=\"微软雅黑\" size=\"24\"/>"
                 "<VerticalLayout><Label name=\"t\" font=\"0\" text=\"x\" padding=\"32,2,0,0\"/>"
                 "<Control name=\"rest\"/></VerticalLayout>");
  ASSERT_TRUE(w);
  FontSpec font;
  font.size_px = 24;
  // The line height depends on the fonts installed, so the test asks for it rather than fixing a
  // number. The label is expected to be 4 pixels taller than that.
  int line = FontLineHeight(font);
  EXPECT_GT(line, 24);
  EXPECT_EQ(PosOf(*w, "t"), (Rect{32, 2, 200, 2 + line + 4}));
  EXPECT_EQ(PosOf(*w, "rest").top, 2 + line + 4);
}

TEST(LayoutTest, RelayoutAfterVisibilityAndResize) {
  auto w = Build("size=\"100,100\"",
                 "<VerticalLayout><Control name=\"a\" height=\"40\"/>"
                 "<Control name=\"b\" height=\"20\" visible=\"false\"/>"
                 "<Control name=\"c\"/></VerticalLayout>");
  ASSERT_TRUE(w);
  EXPECT_EQ(PosOf(*w, "c"), (Rect{0, 40, 100, 100}));
  // Once shown, b takes 40 to 60, and c keeps the rest of the new height, 120 - 60 = 60.
  w->FindControl("b")->SetVisible(true);
  w->Resize(100, 120);
  w->EnsureLayout();
  EXPECT_EQ(PosOf(*w, "b"), (Rect{0, 40, 100, 60}));
  EXPECT_EQ(PosOf(*w, "c"), (Rect{0, 60, 100, 120}));
}

TEST(LayoutTest, MalformedLayoutsFailToLoad) {
  // In turn: an unclosed element, a root that is not a Window, and a Window with no child.
  for (const char* xml : {"<Window size=\"1,1\"><VerticalLayout></Window>", "<NoWindow/>",
                          "<Window size=\"1,1\"/>"}) {
    auto skin = testing::MakeSkin({{"l.xml", xml}});
    Window w(skin);
    EXPECT_FALSE(w.Load("l.xml")) << xml;
  }
  Window w(testing::MakeSkin({{"l.xml", "x"}}));
  EXPECT_FALSE(w.Load("missing.xml"));
}

}  // namespace
}  // namespace dui
