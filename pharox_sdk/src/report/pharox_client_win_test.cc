// The client on Windows: values that are not UTF-8 are read in the system's ANSI code page, which
// the machine decides (a Chinese Windows: 936; a Wine prefix on an English host: 1252).
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pharox_sdk/src/report/pharox_client.h"
#include "pharox_sdk/src/report/testing/client_test_fixture.h"
#include "pharox_sdk/src/report/testing/upload_capture.h"

namespace pharox {
namespace {

using testing_client::kAppKey;
using testing_client::PharoxClientTest;

struct CodePageSample {
  std::string gbk;         // "\xD6\xD0\xCE\xC4"
  std::string common_gbk;  // "\xC4\xE3\xBA\xC3"
  std::string broken;      // "ok\xFF"
};

TEST_F(PharoxClientTest, ValuesGoOutEscapedAndInTheSystemCodePage) {
  const std::map<UINT, CodePageSample> samples = {
      {936, {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xBD\xA0\xE5\xA5\xBD", "Invalid UTF-8 String"}},
      {1252,
       {"\xC3\x96\xC3\x90\xC3\x8E\xC3\x84", "\xC3\x84\xC3\xA3\xC2\xBA\xC3\x83", "ok\xC3\xBF"}},
  };
  Init();
  PharoxClient::set_common_params({{"common_gbk", "\xC4\xE3\xBA\xC3"}});
  const auto events = ReportAndCapture({{{"query", "a=b&c"},
                                         {"gbk", "\xD6\xD0\xCE\xC4"},
                                         {"broken", "ok\xFF"},
                                         {"utf8", "\xE4\xB8\xAD"}}});
  ASSERT_EQ(events.size(), 1u);
  const DecodedEvent& event = events[0];
  EXPECT_EQ(event.app_key, kAppKey);
  EXPECT_EQ(event.params.at("query"), "a%3Db%26c");
  EXPECT_EQ(event.params.at("utf8"), "\xE4\xB8\xAD");
  const auto sample = samples.find(GetACP());
  if (sample == samples.end())
    GTEST_SKIP() << "no expected texts for code page " << GetACP();
  EXPECT_EQ(event.params.at("gbk"), sample->second.gbk);
  EXPECT_EQ(event.params.at("common_gbk"), sample->second.common_gbk);
  EXPECT_EQ(event.params.at("broken"), sample->second.broken);
}

}  // namespace
}  // namespace pharox
