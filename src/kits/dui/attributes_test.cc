/*
 * Table-driven checks of the attribute parsers, with accepted forms next to refused ones. A
 * refused value is expected as nullopt, which keeps it distinct from a valid zero.
 */
#include "src/kits/dui/attributes.h"

#include <gtest/gtest.h>

namespace dui {
namespace {

TEST(AttributesTest, Rects) {
  struct Case {
    const char* in;
    std::optional<Rect> want;
  } cases[] = {
      {"16,16,0,0", Rect{16, 16, 0, 0}},
      {" 558, 2,630,30 ", Rect{558, 2, 630, 30}},
      {"32,3", Rect{32, 3, 0, 0}},
      {"-4,0,0,0", Rect{-4, 0, 0, 0}},
      {"", std::nullopt},
      {"1,2,3,4,5", std::nullopt},
      {"a,b", std::nullopt},
  };
  // The rows cover blanks around fields, padding of short lists, a negative number, and refusal of
  // empty, overlong and non-numeric lists.
  for (const Case& c : cases)
    EXPECT_EQ(ParseRect(c.in), c.want) << c.in;
}

TEST(AttributesTest, Colors) {
  struct Case {
    const char* in;
    std::optional<Color> want;
  } cases[] = {
      {"#ff0080ff", 0xff0080ffu},     {"0xffA9A9A9", 0xffa9a9a9u}, {"ff4d4d4d", 0xff4d4d4du},
      {"#0080ff", 0xff0080ffu},       {"#ff00", std::nullopt},     {"#gg000000", std::nullopt},
      {"0xffffffffff", std::nullopt},
  };
  // "#ff00" and the ten-digit value fail on length, while "#gg000000" has the right length and
  // fails on its digits.
  for (const Case& c : cases)
    EXPECT_EQ(ParseColor(c.in), c.want) << c.in;
}

TEST(AttributesTest, BoolsSizesImages) {
  EXPECT_EQ(ParseBool("true"), true);
  EXPECT_EQ(ParseBool("false"), false);
  EXPECT_EQ(ParseBool("yes"), std::nullopt);
  EXPECT_EQ(ParseSize("664,480"), (Size{664, 480}));
  EXPECT_EQ(ParseSize("664"), std::nullopt);
  EXPECT_EQ(ParseImageRef("img/a.png").file, "img/a.png");
  ImageRef ref = ParseImageRef("file='img/b.png' dest='0,0,10,6'");
  EXPECT_EQ(ref.file, "img/b.png");
  EXPECT_EQ(ref.dest, (Rect{0, 0, 10, 6}));
}

}  // namespace
}  // namespace dui
