/*
 * Checks the cutting of long fields, the parameters of a failure and the delivery to the sink. The
 * parameter checks go by position, so the order in which BuildParams adds them matters.
 */
#include "src/common/net/cgi_monitor.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(CapFieldTest, CutsAtTheCapWithoutSplittingCharacters) {
  const std::string zh = "\xE4\xB8\xAD";  // one 3-byte character
  struct Case {
    std::string text;
    size_t cap;
    std::string expected;
  } cases[] = {
      {"abcdef", 10, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"ab" + zh + "cd", 3, "ab"},  // cut inside the character: drop it whole
      {"ab" + zh + "cd", 4, "ab"},
      {"ab" + zh + "cd", 5, "ab" + zh},                     // cut right after it
      {std::string(6, '\x80'), 4, std::string(4, '\x80')},  // binary: plain cut
  };
  for (const auto& c : cases)
    EXPECT_EQ(CapField(c.text, c.cap), c.expected) << c.cap;
}

TEST(CgiMonitorTest, FailureVariantCapsBodiesAndResponses) {
  CgiMonitorRecord record("https://h/p", "Post", std::string(10000, 'q'));
  HttpResponse r;
  r.http_code = 200;
  r.error_code = 7;
  r.body = std::string(5000, 'b');
  r.header = std::string(4097, 'h');
  MonitorParams p = record.BuildParams(r);
  // Four common parameters plus five for failures. The assert stops the test before the indexing
  // below could run past the end.
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[3].second, "-1");  // an error code alone makes a failure
  EXPECT_EQ(p[4].second.size(), kMonitorFieldCap);
  EXPECT_EQ(p[6].second, "7");
  EXPECT_EQ(p[7].second.size(), kMonitorFieldCap);
  EXPECT_EQ(p[8].second.size(), kMonitorFieldCap);
}

// 399 is the highest status that still counts as success, hence four parameters. Of the three
// reports only the middle one finds a sink. The sink is global and captures calls by reference, so
// it has to be removed before the test ends.
TEST(CgiMonitorTest, ReportReachesTheSinkOnlyWhenOneIsSet) {
  CgiMonitorRecord record("https://h/p", "Download", "null");
  HttpResponse ok;
  ok.http_code = 399;
  record.Report(ok);  // no sink: dropped
  int calls = 0;
  SetMonitorSink([&](std::string_view event, const MonitorParams& params) {
    ++calls;
    EXPECT_EQ(event, "cgi_monitor");
    EXPECT_EQ(params.size(), 4u);
    EXPECT_EQ(params[3].second, "0");
  });
  record.Report(ok);
  SetMonitorSink(nullptr);
  record.Report(ok);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace net
