#include "src/common/base/url.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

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

// A long URL from the command line once exhausted the stack (the old patterns recursed per
// character): 200 KB crashed the installer.
TEST(UrlTest, LongUrlIsParsed) {
  const std::string url = "nimbrel://x?" + std::string(1 << 20, 'a') + "=b&rid=1";
  const ParsedUrl parsed = ParseUrlQuery(url);
  EXPECT_EQ(parsed.base, "nimbrel://x");
  EXPECT_EQ(parsed.query.at("rid"), "1");
  EXPECT_EQ(parsed.query.at(std::string(1 << 20, 'a')), "b");
}

// The scan gives the answers of the two patterns it replaced, on every short text over the
// characters that matter (the patterns backtrack, so only short texts can ask them).
TEST(UrlTest, QueryParsingMatchesThePatterns) {
  const std::regex base_pattern("(.+)\\?");
  const std::regex pair_pattern("([^?&]+)=([^?&]+)");
  auto oracle = [&](const std::string& url) {
    ParsedUrl parsed;
    std::smatch m;
    if (std::regex_search(url, m, base_pattern))
      parsed.base = m[1].str();
    for (auto it = std::sregex_iterator(url.begin(), url.end(), pair_pattern);
         it != std::sregex_iterator(); ++it)
      parsed.query[(*it)[1].str()] = (*it)[2].str();
    return parsed;
  };
  const char alphabet[] = {'a', 'b', '?', '&', '=', '\n', '\r'};
  std::mt19937 rng(9);
  for (int i = 0; i < 20000; ++i) {
    std::string url(rng() % 13, ' ');
    for (char& c : url)
      c = alphabet[rng() % sizeof(alphabet)];
    const ParsedUrl want = oracle(url);
    const ParsedUrl got = ParseUrlQuery(url);
    ASSERT_EQ(got.base, want.base) << testing::PrintToString(url);
    ASSERT_EQ(got.query, want.query) << testing::PrintToString(url);
  }
}

}  // namespace
}  // namespace base
