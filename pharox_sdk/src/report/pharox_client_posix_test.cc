// The client on Linux: values that are not UTF-8 are read in the product's code page, 936.
#include <gtest/gtest.h>

#include "pharox_sdk/src/report/pharox_client.h"
#include "pharox_sdk/src/report/testing/client_test_fixture.h"
#include "pharox_sdk/src/report/testing/upload_capture.h"

namespace pharox {
namespace {

using testing_client::kAppKey;
using testing_client::PharoxClientTest;

TEST_F(PharoxClientTest, ValuesGoOutEscapedAndAsUtf8) {
  Init();
  PharoxClient::set_common_params({{"common_gbk", "\xC4\xE3\xBA\xC3"}});
  const auto events = ReportAndCapture({{{"query", "a=b&c"},
                                         {"gbk", "\xD6\xD0\xCE\xC4"},
                                         {"broken", "ok\xFF"},
                                         {"utf8", "\xE4\xB8\xAD"}}});
  ASSERT_EQ(events.size(), 1u);
  const DecodedEvent& event = events[0];
  EXPECT_EQ(event.app_key, kAppKey);
  EXPECT_EQ(event.event_code, "test_event");
  EXPECT_EQ(event.params.at("query"), "a%3Db%26c");
  EXPECT_EQ(event.params.at("gbk"), "\xE4\xB8\xAD\xE6\x96\x87");         // 中文
  EXPECT_EQ(event.params.at("common_gbk"), "\xE4\xBD\xA0\xE5\xA5\xBD");  // 你好
  EXPECT_EQ(event.params.at("broken"), "Invalid UTF-8 String");
  EXPECT_EQ(event.params.at("utf8"), "\xE4\xB8\xAD");
  EXPECT_EQ(event.params.at("seq"), "0");
}

}  // namespace
}  // namespace pharox
