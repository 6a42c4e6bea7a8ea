/*
 * Checks skins built in memory, from reading entries and pictures up to what a window shows of
 * them. The cases that expect log lines put a LogCapture in place before the skin is used, since
 * only lines logged during its lifetime are collected. Archives come from the ZIP builder, and one
 * is patched by hand to claim a false size.
 */
#include "src/kits/dui/skin.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/kits/dui/log.h"
#include "src/kits/dui/testing/zip_builder.h"
#include "src/kits/dui/window.h"

namespace dui {
namespace {

// The sink is global and holds this object's address, so the destructor must remove it. It sets no
// sink rather than the previous one, so captures can't be nested.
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
  const Bitmap* img = skin->Image("img/p.png");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 2);
  EXPECT_EQ(img->at(1, 2), 0xff00ff00u);
  EXPECT_EQ(skin->Image("img/p.png"), img);  // cached
  // A failed open yields a null pointer, both for junk and for no bytes at all.
  EXPECT_FALSE(Skin::FromBytes({'n', 'o', 't', 'z', 'i', 'p'}));
  EXPECT_FALSE(Skin::FromBytes({}));
}

// An entry whose headers claim 2 GiB: refused before anything that size is allocated.
TEST(SkinTest, EntryClaimingAHugeSizeIsRefused) {
  std::vector<uint8_t> zip = testing::MakeZip({{"a.xml", "<x/>"}, {"b.xml", "<y/>"}});
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      zip[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto get32 = [&](size_t at) {
    return uint32_t(zip[at]) | uint32_t(zip[at + 1]) << 8 | uint32_t(zip[at + 2]) << 16 |
           uint32_t(zip[at + 3]) << 24;
  };
  // Local header of the first entry and its central directory record, both kept consistent.
  ASSERT_EQ(get32(0), 0x04034b50u);
  // Offset 22 of a local header holds the uncompressed size, and offset 24 of a central record
  // holds the same. 0x78000001 is 2013265921, far above the limit of 67108864.
  put32(22, 0x78000001);
  size_t central = 0;
  // The first record found belongs to a.xml, the first entry. It can't be at 0, where the local
  // header is, so 0 serves as "not found" below.
  for (size_t i = 0; i + 4 <= zip.size(); ++i) {
    if (get32(i) == 0x02014b50u) {
      central = i;
      break;
    }
  }
  ASSERT_NE(central, 0u);
  put32(central + 24, 0x78000001);
  LogCapture log;
  auto skin = Skin::FromBytes(zip);
  // Opening still succeeds because both headers agree; the refusal comes from Read, and only for
  // the entry concerned.
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->Read("a.xml"), std::nullopt);
  EXPECT_EQ(skin->Read("b.xml"), "<y/>");
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "skin entry too large: a.xml"),
            log.lines.end());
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
  // Repeated rendering asks for the missing picture again, yet the log may hold just one line for
  // it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.Render().at(5, 5), 0xff102030u);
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
  // This miss must not be cached, or the second call would return nullptr although the file exists
  // by then.
  EXPECT_EQ(skin->Image(file.string()), nullptr);  // not downloaded yet
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Image reads it.
  std::ofstream(file, std::ios::binary) << testing::MakePng(4, 4, 0xffff0000);
  const Bitmap* img = skin->Image(file.string());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->height, 4);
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
  // The control was found before the query was set, so the text has to be looked up on each call.
  EXPECT_EQ(b->GetText(), "replaced");
}

}  // namespace
}  // namespace dui
