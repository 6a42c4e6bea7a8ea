#include "pharox_sdk/src/report/struct_codec.h"

#include <gtest/gtest.h>

#include <limits>

namespace pharox {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

struct IntCase {
  int64_t value;
  std::string expected;
};

TEST(StructCodecTest, IntegersTakeTheSmallestForm) {
  const IntCase cases[] = {
      {0, Bytes({0x1C})},        // zero: head only
      {1, Bytes({0x10, 0x01})},  // 1 byte
      {-1, Bytes({0x10, 0xFF})},
      {127, Bytes({0x10, 0x7F})},
      {128, Bytes({0x11, 0x00, 0x80})},  // 2 bytes
      {-129, Bytes({0x11, 0xFF, 0x7F})},
      {32768, Bytes({0x12, 0x00, 0x00, 0x80, 0x00})},                // 4 bytes
      {int64_t{1} << 31, Bytes({0x13, 0, 0, 0, 0, 0x80, 0, 0, 0})},  // 8 bytes
  };
  for (const auto& c : cases) {
    StructWriter w;
    w.WriteInt(1, c.value);
    EXPECT_EQ(w.data(), c.expected) << c.value;
    auto decoded = DecodeFields(w.data());
    ASSERT_TRUE(decoded);
    ASSERT_NE(decoded->Field(1), nullptr);
    EXPECT_EQ(decoded->Field(1)->integer, c.value);
  }
}

TEST(StructCodecTest, HighTagsTakeASecondByte) {
  StructWriter w;
  w.WriteInt(14, 5);
  w.WriteInt(15, 5);
  w.WriteInt(200, 300);
  EXPECT_EQ(w.data(), Bytes({0xE0, 0x05, 0xF0, 0x0F, 0x05, 0xF1, 0xC8, 0x01, 0x2C}));
  auto decoded = DecodeFields(w.data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Field(200)->integer, 300);
}

TEST(StructCodecTest, LongStringsUseAFourByteLength) {
  StructWriter w;
  w.WriteString(0, std::string(255, 'a'));
  w.WriteString(1, std::string(256, 'b'));
  const std::string& d = w.data();
  EXPECT_EQ(d.substr(0, 2), Bytes({0x06, 0xFF}));
  EXPECT_EQ(d.substr(257, 5), Bytes({0x17, 0x00, 0x00, 0x01, 0x00}));
  auto decoded = DecodeFields(d);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Field(1)->text, std::string(256, 'b'));
}

TEST(StructCodecTest, MapsListsStructsAndBytesRoundTrip) {
  StructWriter w;
  w.WriteStringMap(0, {{"k", "v"}, {"a", ""}});
  w.BeginList(1, 2);
  w.BeginStruct(0);
  w.WriteInt(0, 7);
  w.EndStruct();
  w.BeginStruct(0);
  w.EndStruct();
  w.WriteBytes(2, std::string("\x00\x01\xFF", 3));
  auto decoded = DecodeFields(w.data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded->Field(0)->AsStringMap(), (StringMap{{"a", ""}, {"k", "v"}}));
  const StructValue* list = decoded->Field(1);
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].Field(0)->integer, 7);
  EXPECT_TRUE(list->items[1].fields.empty());
  EXPECT_EQ(decoded->Field(2)->kind, StructValue::Kind::kBytes);
  EXPECT_EQ(decoded->Field(2)->text, std::string("\x00\x01\xFF", 3));
}

TEST(StructCodecTest, MalformedInputIsRejected) {
  const std::string cases[] = {
      Bytes({0x16, 0x05, 'a'}),         // string shorter than its length
      Bytes({0x13, 0x00, 0x00}),        // truncated 8-byte integer
      Bytes({0x08, 0x00, 0x7F}),        // map claims more entries than bytes
      Bytes({0x0A, 0x10, 0x01}),        // structure without its end
      Bytes({0x0D, 0x00, 0x00, 0x10}),  // byte list longer than the input
      Bytes({0x0E}),                    // unknown type
      Bytes({0x0B}),                    // structure end at top level
      std::string(40, '\x0A'),          // nesting too deep
  };
  for (const auto& c : cases)
    EXPECT_FALSE(DecodeFields(c)) << testing::PrintToString(c);
}

// A list of one-byte elements: `count` values from count + a few bytes.
std::string ListOfZeros(size_t count) {
  StructWriter w;
  w.BeginList(0, count);
  std::string d = w.Take();
  d.append(count, static_cast<char>(0x0C));  // tag 0, the integer zero
  return d;
}

TEST(StructCodecTest, ValueCountIsBoundedWhateverTheInputSize) {
  // Each decoded value takes about a hundred times the byte that carries it.
  auto within = DecodeFields(ListOfZeros(65000));
  ASSERT_TRUE(within);
  EXPECT_EQ(within->Field(0)->items.size(), 65000u);
  EXPECT_FALSE(DecodeFields(ListOfZeros(65536)));
  EXPECT_FALSE(DecodeFields(ListOfZeros(4u << 20)));
}

}  // namespace
}  // namespace pharox
