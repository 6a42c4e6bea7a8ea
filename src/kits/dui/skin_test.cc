#include "src/kits/dui/skin.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/kits/dui/log.h"
#include "src/kits/dui/testing/zip_builder.h"
#include "src/kits/dui/window.h"

namespace dui {
namespace {

class LogCapture {
 public:
  LogCapture() {
    SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { SetLogSink(nullptr); }
  std::vector<std::string> lines;
};

TEST(SkinTest, ReadsEntriesAndRefusesGarbage) {
  auto skin =
      testing::MakeSkin({{"a.xml", "<x/>"}, {"img/p.png", testing::MakePng(2, 3, 0xff00ff00)}});
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->Read("a.xml"), "<x/>");
  EXPECT_EQ(skin->Read("b.xml"), std::nullopt);
  EXPECT_EQ(skin->List().size(), 2u);
  cairo_surface_t* img = skin->Image("img/p.png");
  ASSERT_TRUE(img);
  EXPECT_EQ(cairo_image_surface_get_width(img), 2);
  EXPECT_EQ(skin->Image("img/p.png"), img);  // cached
  EXPECT_FALSE(Skin::FromBytes({'n', 'o', 't', 'z', 'i', 'p'}));
  EXPECT_FALSE(Skin::FromBytes({}));
}

TEST(SkinTest, MissingImageDrawsNothingAndIsLoggedOnce) {
  LogCapture log;
  auto skin = testing::MakeSkin(
      {{"l.xml", testing::WrapLayout("size=\"10,10\"",
                                     "<VerticalLayout bkcolor=\"#ff102030\">"
                                     "<Label bkimage=\"img/none.png\"/></VerticalLayout>")},
       {"img/bad.png", "not a png"}});
  Window w(skin);
  ASSERT_TRUE(w.Load("l.xml"));
  for (int i = 0; i < 3; ++i) {
    cairo_surface_t* s = w.Render();
    auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    EXPECT_EQ(px[5 * cairo_image_surface_get_stride(s) / 4 + 5], 0xff102030u);
    cairo_surface_destroy(s);
  }
  EXPECT_EQ(skin->Image("img/bad.png"), nullptr);
  EXPECT_EQ(skin->Image("img/bad.png"), nullptr);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "image missing: img/none.png");
  EXPECT_EQ(log.lines[1], "image unreadable: img/bad.png");
}

TEST(SkinTest, PicturesFromDiskWhenThePathIsAbsolute) {
  auto dir = std::filesystem::temp_directory_path() / ("dui_skin_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "icon.png";
  LogCapture log;
  auto skin = testing::MakeSkin({{"x", "y"}});
  EXPECT_EQ(skin->Image(file.string()), nullptr);  // not downloaded yet
  std::ofstream(file, std::ios::binary) << testing::MakePng(4, 4, 0xffff0000);
  cairo_surface_t* img = skin->Image(file.string());
  ASSERT_TRUE(img);
  EXPECT_EQ(cairo_image_surface_get_height(img), 4);
  std::filesystem::remove_all(dir);
}

TEST(SkinTest, LayoutTextsKeepPlaceholdersAndBom) {
  auto skin = testing::MakeSkin(
      {{"l.xml", testing::WrapLayout("size=\"100,50\"",
                                     "<VerticalLayout><Button name=\"fb\" resourcetext=\"true\" "
                                     "text=\"加群反馈：{}\"/></VerticalLayout>")}});
  Window w(skin);
  ASSERT_TRUE(w.Load("l.xml"));
  auto* b = w.Find<Button>("fb");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->IsResourceText());
  EXPECT_EQ(b->GetText(), "加群反馈：{}");
  // A text query can stand in for resource texts; without an answer the layout text stays.
  w.SetTextQuery([](const Control& c) -> std::optional<std::string> {
    if (c.name() == "fb")
      return std::string("replaced");
    return std::nullopt;
  });
  EXPECT_EQ(b->GetText(), "replaced");
}

}  // namespace
}  // namespace dui
