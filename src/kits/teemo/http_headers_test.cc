/*
 * Feeds literal strings to the header parsing, so it needs neither a network nor files. A table
 * covers accepted and refused Content-Range values, a redirect followed by a 206 shows what
 * survives a new status line, and a few tags separate strong from other ETags.
 */
#include "src/kits/teemo/http_headers.h"

#include <gtest/gtest.h>

namespace teemo {
namespace {

// When ok is false the three numbers are not looked at.
struct RangeCase {
  const char* text;
  bool ok;
  int64_t first, last, total;
};

TEST(ParseContentRangeTest, Table) {
  const RangeCase cases[] = {
      {"bytes 0-99/1000", true, 0, 99, 1000}, {" bytes 100-199/200 ", true, 100, 199, 200},
      {"BYTES 5-5/6", true, 5, 5, 6},         {"bytes 0-9/*", true, 0, 9, -1},
      {"bytes 10-9/100", false, 0, 0, 0},   // last before first
      {"bytes 0-100/100", false, 0, 0, 0},  // last past the end
      {"bytes */100", false, 0, 0, 0},      // the 416 form has no range
      {"bytes 0-/100", false, 0, 0, 0},       {"items 0-9/10", false, 0, 0, 0},
      {"bytes -1-9/10", false, 0, 0, 0},      {"bytes 0-9/10x", false, 0, 0, 0},
  };
  for (const RangeCase& c : cases) {
    // Names the failing input, since all rows share the same assertion lines.
    SCOPED_TRACE(c.text);
    std::optional<ContentRange> r = ParseContentRange(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(r->first, c.first);
    EXPECT_EQ(r->last, c.last);
    EXPECT_EQ(r->total, c.total);
  }
}

TEST(ResponseHeadersTest, KeepsOnlyTheLastResponse) {
  ResponseHeaders h;
  h.OnLine("HTTP/1.1 302 Found\r\n");
  // Belongs to the redirect; the 206 sends no ETag, so the value must be empty at the end.
  h.OnLine("ETag: \"old\"\r\n");
  h.OnLine("Location: /x\r\n");
  h.OnLine("\r\n");
  h.OnLine("HTTP/1.1 206 Partial Content\r\n");
  // The lower-case name checks that matching ignores case.
  h.OnLine("content-range: bytes 0-9/20\r\n");
  h.OnLine("Content-Length:   10\r\n");
  h.OnLine("Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
  EXPECT_EQ(h.status, 206);
  ASSERT_TRUE(h.content_range);
  EXPECT_EQ(h.content_range->total, 20);
  EXPECT_EQ(h.content_length, 10);
  EXPECT_EQ(h.etag, "");
  EXPECT_EQ(h.last_modified, "Mon, 01 Jan 2024 00:00:00 GMT");
}

TEST(IsStrongEtagTest, WeakAndMalformedAreNot) {
  EXPECT_TRUE(IsStrongEtag("\"abc\""));
  EXPECT_FALSE(IsStrongEtag("W/\"abc\""));
  EXPECT_FALSE(IsStrongEtag("abc"));
  EXPECT_FALSE(IsStrongEtag(""));
}

}  // namespace
}  // namespace teemo
