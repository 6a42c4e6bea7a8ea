#include "src/common/base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(UrlTest, EncodeKeepsOnlyUnreserved) {
  EXPECT_EQ(UrlEncode(R"({"k":"a b"})"), "%7B%22k%22%3A%22a%20b%22%7D");
  EXPECT_EQ(UrlEncode("a=b&c"), "a%3Db%26c");
  EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(UrlEncode("\xE4\xB8\xAD"), "%E4%B8%AD");
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(UrlTest, QueryParsing) {
  struct Case {
    std::string url;
    std::string base;
    std::unordered_map<std::string, std::string> query;
  } cases[] = {
      {"nimbrel://client/windowActive?rid=42&silent=1",
       "nimbrel://client/windowActive",
       {{"rid", "42"}, {"silent", "1"}}},
      {"nimbrel://x?a=1&a=2&b=%20", "nimbrel://x", {{"a", "2"}, {"b", "%20"}}},
      {"no-query", "", {}},
      {"p?q?rid=7", "p?q", {{"rid", "7"}}},
      {"p?empty=&x=y", "p", {{"x", "y"}}},
  };
  for (const Case& c : cases) {
    ParsedUrl parsed = ParseUrlQuery(c.url);
    EXPECT_EQ(parsed.base, c.base) << c.url;
    EXPECT_EQ(parsed.query, c.query) << c.url;
  }
}

}  // namespace
}  // namespace base
