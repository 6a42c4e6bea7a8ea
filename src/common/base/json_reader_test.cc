/*
 * Checks that the JSON readers report bad input through nullopt and a message instead of throwing.
 * Where wording matters, the same input also goes through nlohmann's throwing call and the two
 * messages are compared. A ScopedThrowCounter watches the readers, so the throwing calls have to
 * run before it is opened or after its count has been checked. The remaining tests cover the
 * nesting limit and numeric range limits, using values on both sides of each boundary.
 */
#include "src/common/base/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "src/common/base/testing/throw_counter.h"

namespace base {
namespace {

using nlohmann::json;
using testing::ScopedThrowCounter;

// What the throwing parser says about a text.
std::string ThrownParseMessage(const std::string& text) {
  try {
    json ignored = json::parse(text);
  } catch (const json::exception& e) {
    return e.what();
  }
  // Reached only when the text parses, so an empty result means that nothing was thrown.
  return "";
}

// Shows that the counter really counts, without which the zero counts in the other tests would
// prove nothing. Both exceptions are caught by EXPECT_THROW and still counted.
TEST(ThrowCounterTest, SeesThrowsOnItsThread) {
  ScopedThrowCounter throws;
  EXPECT_THROW(throw std::runtime_error("x"), std::runtime_error);
  EXPECT_THROW(json ignored = json::parse("{"), json::parse_error);
  EXPECT_EQ(throws.count(), 2);
}

TEST(ParseJsonTest, ReadsValidTexts) {
  EXPECT_EQ(ParseJson(R"({"a": [1, "x", true, null]})"),
            json({{"a", json::array({1, "x", true, nullptr})}}));
  // Whitespace around the value is allowed, and a bare number or string is a complete document.
  EXPECT_EQ(ParseJson(" 42 "), json(42));
  EXPECT_EQ(ParseJson(R"("text")"), json("text"));
  EXPECT_EQ(ParseJson("[]"), json::array());
}

TEST(ParseJsonTest, UnreadableTextsGiveTheParsersMessageWithoutThrowing) {
  // Covers empty and blank input, a cut-off object, text after the value, a comment, a trailing
  // comma, an invalid UTF-8 byte and a key without a value.
  for (const char* text : {"", "   ", "{", "garbage", R"({"a":1} x)", "{/*c*/}", "[1,]", "\"\xff\"",
                           R"({"a":1,"a"})"}) {
    std::string error;
    ScopedThrowCounter throws;
    EXPECT_EQ(ParseJson(text, &error), std::nullopt) << text;
    // Leaves out the error pointer, which must be as quiet as passing one.
    EXPECT_EQ(ParseOrderedJson(text), std::nullopt) << text;
    // Has to come before the next check, because ThrownParseMessage throws while the counter is
    // still open.
    EXPECT_EQ(throws.count(), 0) << text;
    EXPECT_EQ(error, ThrownParseMessage(text)) << text;
    // Two empty messages would also compare equal, so the text itself is required.
    EXPECT_NE(error, "") << text;
  }
}

TEST(ParseJsonTest, OrderedVariantKeepsKeyOrder) {
  std::optional<nlohmann::ordered_json> j = ParseOrderedJson(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(j);
  // A plain json object sorts its keys and would dump a, m, z.
  EXPECT_EQ(j->dump(), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonMemberTest, ReadsMembersOfTheirType) {
  const json j = json::parse(R"({"s":"x","b":true,"i":-3,"u":7,"f":2.9,"o":{"k":1}})");
  EXPECT_EQ(JsonMember<std::string>(j, "s"), "x");
  EXPECT_EQ(JsonMember<bool>(j, "b"), true);
  EXPECT_EQ(JsonMember<int64_t>(j, "i"), -3);
  EXPECT_EQ(JsonMember<uint64_t>(j, "u"), 7u);
  EXPECT_EQ(JsonMember<int>(j, "f"), 2);  // truncated, as get<int>() does
  // Any number converts to a floating-point target, integers included.
  EXPECT_EQ(JsonMember<double>(j, "i"), -3.0);
  // Asking for the json type itself returns the member whatever it holds.
  EXPECT_EQ(JsonMember<json>(j, "o"), json({{"k", 1}}));
  EXPECT_EQ(JsonAs<int>(j.at("b")), 1);  // nlohmann lets a boolean be a small integer
}

// Every refusal says what the throwing at()/get<T>() would have said, and throws nothing.
TEST(JsonMemberTest, RefusalsCarryNlohmannsMessages) {
  const json j = json::parse(R"({"s":"x","b":true,"n":null,"i":5})");
  const json array = json::array();
  // Pairs a reader call with the nlohmann call whose message it must reproduce.
  struct Case {
    const char* what;
    std::function<bool(std::string*)> read;  // true when a value came back
    std::function<void()> thrown;
  };
  // A boolean is refused for int64_t, nlohmann's own integer type, although a plain int accepts
  // it.
  const Case cases[] = {
      {"string as integer", [&](std::string* e) { return !!JsonMember<int>(j, "s", e); },
       [&] { (void)j.at("s").get<int>(); }},
      {"integer as string", [&](std::string* e) { return !!JsonMember<std::string>(j, "i", e); },
       [&] { (void)j.at("i").get<std::string>(); }},
      {"null as string", [&](std::string* e) { return !!JsonMember<std::string>(j, "n", e); },
       [&] { (void)j.at("n").get<std::string>(); }},
      {"integer as boolean", [&](std::string* e) { return !!JsonMember<bool>(j, "i", e); },
       [&] { (void)j.at("i").get<bool>(); }},
      {"boolean as int64", [&](std::string* e) { return !!JsonMember<int64_t>(j, "b", e); },
       [&] { (void)j.at("b").get<int64_t>(); }},
      {"missing key", [&](std::string* e) { return !!JsonMember<std::string>(j, "none", e); },
       [&] { (void)j.at("none"); }},
      {"member of an array", [&](std::string* e) { return !!JsonMember<json>(array, "s", e); },
       [&] { (void)array.at("s"); }},
  };
  for (const Case& c : cases) {
    std::string thrown;
    // The expected message is collected before the counter exists, since this part throws on
    // purpose.
    try {
      c.thrown();
    } catch (const json::exception& e) {
      thrown = e.what();
    }
    // Stops the test if the nlohmann call did not throw, as there would be no message to compare
    // with.
    ASSERT_NE(thrown, "") << c.what;
    std::string error;
    ScopedThrowCounter throws;
    EXPECT_FALSE(c.read(&error)) << c.what;
    EXPECT_EQ(throws.count(), 0) << c.what;
    EXPECT_EQ(error, thrown) << c.what;
  }
}

TEST(ParseJsonTest, RefusesDocumentsNestedTooDeep) {
  // Repeats the opening and closing parts around the inner text: depth 2 with "[", "" and "]"
  // gives "[[]]".
  auto nested = [](size_t depth, const char* open, const char* inner, const char* close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
      text += open;
    text += inner;
    for (size_t i = 0; i < depth; ++i)
      text += close;
    return text;
  };
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth, "[", "", "]")));
  // The inner {} is a level of its own, so 255 wrappers plus one reach exactly the permitted 256.
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth - 1, R"({"a":)", "{}", "}")));
  std::string error;
  EXPECT_FALSE(ParseJson(nested(kMaxJsonDepth + 1, "[", "", "]"), &error));
  EXPECT_NE(error.find("nesting deeper than 256 levels"), std::string::npos) << error;
  // The depth scan gives up at the 257th bracket, so a text this deep never reaches the parser.
  EXPECT_FALSE(ParseOrderedJson(nested(100000, R"({"a":)", "1", "}")));
  // Brackets inside strings, escaped quotes included, are text.
  const std::string brackets(1000, '[');
  // The string begins with an escaped quote. If the scan took that for the end of the string, the
  // 1000 brackets would count as nesting and the text would be refused.
  EXPECT_EQ(ParseJson(R"({"a":"\")" + brackets + R"("})"), json({{"a", "\"" + brackets}}));
}

// Out-of-range numbers used to wrap (-1 -> 2^64-1, 4294967297 -> 1) or were undefined (1e300).
TEST(JsonAsTest, RefusesNumbersOutsideTheTargetRange) {
  // Expected result per target type; nullopt means the number is refused.
  struct Case {
    const char* text;
    std::optional<uint64_t> as_u64;
    std::optional<int32_t> as_i32;
    std::optional<int64_t> as_i64;
  };
  // Floats are truncated before the range check: 2147483647.9 still fits int32_t, and -0.5 becomes
  // zero and so fits uint64_t, while -1.5 becomes -1 and does not. The float 2^63 is one past
  // INT64_MAX but fits uint64_t.
  const Case cases[] = {
      {"0", 0u, 0, 0},
      {"-1", std::nullopt, -1, -1},
      {"4294967297", 4294967297u, std::nullopt, 4294967297},
      {"2147483647", 2147483647u, 2147483647, 2147483647},
      {"2147483648", 2147483648u, std::nullopt, 2147483648},
      {"-2147483648", std::nullopt, INT32_MIN, -2147483648LL},
      {"-2147483649", std::nullopt, std::nullopt, -2147483649LL},
      {"18446744073709551615", UINT64_MAX, std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807u, std::nullopt, INT64_MAX},
      {"1e300", std::nullopt, std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt, std::nullopt},
      {"4.4e35", std::nullopt, std::nullopt, std::nullopt},
      {"1.8446744073709552e19", std::nullopt, std::nullopt, std::nullopt},  // exactly 2^64
      {"9.223372036854775808e18", 9223372036854775808u, std::nullopt, std::nullopt},
      {"2147483647.9", 2147483647u, 2147483647, 2147483647},
      {"-0.5", 0u, 0, 0},  // truncated towards zero
      {"-1.5", std::nullopt, -1, -1},
      {"true", std::nullopt, 1, std::nullopt},  // only the narrower integers take booleans
  };
  for (const Case& c : cases) {
    const json v = json::parse(c.text);
    ScopedThrowCounter throws;
    EXPECT_EQ(JsonAs<uint64_t>(v), c.as_u64) << c.text;
    EXPECT_EQ(JsonAs<int32_t>(v), c.as_i32) << c.text;
    if (!v.is_boolean()) {
      EXPECT_EQ(JsonAs<int64_t>(v), c.as_i64) << c.text;
    }
    EXPECT_EQ(throws.count(), 0) << c.text;
  }
  std::string error;
  // The member exists and is a number, so the message comes from the range check in JsonAs, passed
  // on by JsonMember.
  EXPECT_FALSE(JsonMember<int>(json::parse(R"({"from":4.4e35})"), "from", &error));
  EXPECT_NE(error.find("out of range"), std::string::npos) << error;
  // One above the uint8_t maximum of 255; a plain conversion would wrap to 0.
  EXPECT_EQ(JsonAs<uint8_t>(json(256)), std::nullopt);
  EXPECT_THROW(JsonGet<int32_t>(json(4294967297)), json::out_of_range);
  EXPECT_THROW(JsonGet<uint64_t>(json(-1)), json::out_of_range);
  // A string is not a number, so JsonGet skips its range check and get<T>() raises its own type
  // error.
  EXPECT_THROW(JsonGet<int32_t>(json("1")), json::type_error);
  EXPECT_EQ(JsonGet<int32_t>(json(-7.9)), -7);
  // The integer targets refuse this same value, but a double holds it.
  EXPECT_EQ(JsonAs<double>(json(1e300)), 1e300);
}

}  // namespace
}  // namespace base
