#include "pharox_sdk/src/report/pharox_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "pharox_sdk/src/report/ini_cache.h"
#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "pharox_sdk/src/report/testing/client_test_fixture.h"
#include "pharox_sdk/src/report/testing/upload_capture.h"
#include "pharox_sdk/src/report/transport_mgr.h"
#include "pharox_sdk/src/report/utils/log/log.h"
#include "pharox_sdk/src/report/utils/pharoxutils.h"
#include "src/common/base/deployment.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace pharox {
namespace {

using ::testing::ElementsAre;
using testing_client::ClientPeer;
using testing_client::kAppKey;
using testing_client::PharoxClientTest;
using testing_client::RoamingFile;

TEST_F(PharoxClientTest, LaterSourcesOverrideEarlierOnes) {
  Init();
  PharoxClient::set_common_params(
      {{"locale", "common-locale"}, {"platform", "common"}, {"biz_id", "Nimbrel"}});
  PharoxClient::set_common_param_getters({{"A99", [] { return std::string("from-getter"); }},
                                          {"main_version", [] { return std::string("1.2.3.4"); }},
                                          {"biz_id", [] { return std::string("getter-biz"); }}});
  // The time is passed in, so event_time and A34 can be compared exactly. For locale, the event's
  // value is written first and the common one replaces it; platform is then replaced once more by
  // the fixed key.
  const ParamMap out = ClientPeer::PrepareParams(
      "ev", {{"locale", "event-locale"}, {"platform", "event"}, {"own", "kept"}}, 1700000000123);

  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"own", "kept"},              // only the event has it
      {"locale", "common-locale"},  // common beats the event
      {"platform", "win"},          // fixed keys beat event and common
      {"A99", "from-getter"},       // getters beat everything
      {"biz_id", "getter-biz"},     // ... common included
      {"main_version", "1.2.3.4"},
      {"event_time", "1700000000123"},
      {"A34", "1700000000123"},
      {"event_code", "ev"},
      {"log_version", "1.1.2.3"},
      {"report_count", "0"},
  };
  for (const Case& c : cases) {
    // The assertion ends the test with the key's name before at() could throw for a missing one.
    ASSERT_TRUE(out.count(c.key)) << c.key;
    EXPECT_EQ(out.at(c.key), c.value) << c.key;
  }
  EXPECT_EQ(out.at("A3"), PharoxClient::PharoxDeviceId());
  EXPECT_EQ(out.at("A50"), out.at("A3"));
  EXPECT_EQ(out.at("A67"), ExecutableFileName());
  // A88 comes from the shared timestamp file, which this test does not create.
  EXPECT_EQ(out.at("A88"), "");
  // The id differs per event, so only its shape is checked. regex_match has to cover the whole
  // string, so surrounding braces or lower-case digits would fail.
  EXPECT_TRUE(
      std::regex_match(out.at("log_id"),
                       std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
}

TEST_F(PharoxClientTest, SeqCountsFromZeroAndA100FromTheCounterFile) {
  // Another program keeps the shared timestamp; the client only reads it.
  const std::wstring dt_file =
      RoamingFile(std::wstring(L"Zedmont\\DtConfig\\") + platform::Utf8ToWide(kAppKey) + L".ini");
  ASSERT_TRUE(WriteIniValues(dt_file, "seq_time", {{"timestamp", "1699999999"}}));
  const std::wstring counter_file = RoamingFile(std::wstring(L"Zedmont\\PharoxConfig\\") +
                                                platform::Utf8ToWide(kAppKey) + L".ini");
  // The section is the executable's name, so programs that share an application key still count
  // separately. Seeded with 41, the counter is raised before use: the events get 42 and 43, and 43
  // stays in the file.
  ASSERT_TRUE(WriteIniValues(counter_file, ExecutableFileName(), {{"logid", "41"}}));
  Init();
  const ParamMap first = ClientPeer::PrepareParams("ev", {}, 1);
  const ParamMap second = ClientPeer::PrepareParams("ev", {}, 2);
  // Unlike A100, seq takes nothing from the files and starts at 0 here.
  EXPECT_EQ(first.at("seq"), "0");
  EXPECT_EQ(second.at("seq"), "1");
  EXPECT_EQ(first.at("A100"), "42");
  EXPECT_EQ(second.at("A100"), "43");
  EXPECT_EQ(first.at("A88"), "1699999999");
  EXPECT_EQ(ReadIniValue(counter_file, ExecutableFileName(), "logid"), "43");
  EXPECT_EQ(ReadIniValue(dt_file, "seq_time", "timestamp"), "1699999999");
}

TEST_F(PharoxClientTest, SetCommonParamsAddsTheDeviceIdUnlessGiven) {
  Init();
  PharoxClient::set_common_params({{"biz_id", "Nimbrel"}});
  EXPECT_EQ(PharoxClient::common_params().at("A3"), PharoxClient::PharoxDeviceId());
  // The second call merges rather than replaces: the given A3 overwrites the one added before, and
  // biz_id survives although it is not passed again.
  PharoxClient::set_common_params({{"A3", "given"}});
  EXPECT_EQ(PharoxClient::common_params().at("A3"), "given");
  EXPECT_EQ(PharoxClient::common_params().at("biz_id"), "Nimbrel");
  // The fixed key still wins in the event.
  EXPECT_EQ(ClientPeer::PrepareParams("ev", {}, 1).at("A3"), PharoxClient::PharoxDeviceId());
}

TEST_F(PharoxClientTest, DebugModeUsesTheDebugKeyEverywhere) {
  const auto log_file = prefix_.path() / "pharox_report.log";
  // Set before Init, because the line checked at the end is written during it.
  SdkLog::Instance().SetFileForTesting(log_file);
  Init(/*debug=*/true);
  const std::string debug_key = base::GetDeployment().debug_app_key;
  EXPECT_EQ(PharoxClient::config().app_key, debug_key);
  // One event without parameters of its own, not an empty list.
  const auto events = ReportAndCapture({{}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].app_key, debug_key);
  EXPECT_EQ(transport_->config().app_key, debug_key);
  const std::wstring counter_file = RoamingFile(std::wstring(L"Zedmont\\PharoxConfig\\") +
                                                platform::Utf8ToWide(debug_key) + L".ini");
  // The counter file is named after the debug key too, and its stored value equals the A100 of the
  // single event sent.
  EXPECT_EQ(ReadIniValue(counter_file, ExecutableFileName(), "logid"), events[0].params.at("A100"));
  // Log lines have to reach the file before it is read back.
  SdkLog::Instance().FlushForTesting();
  std::ifstream in(log_file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("sdk init debug:true, db path:"));
}

TEST_F(PharoxClientTest, EventTooLargeForAFrameIsDroppedAndLaterEventsGoOut) {
  Init();
  std::mt19937 rng(7);
  // Random letters carry about 4.7 bits each, so 200,000 of them still need about 117 KB after
  // gzip. A run of one letter would shrink to almost nothing and fit into a frame. The fixed seed
  // makes each run identical.
  std::string noise(200000, ' ');
  for (char& c : noise)
    c = static_cast<char>('a' + rng() % 26);  // hardly compressible
  PharoxClient::Report("huge", {{"blob", noise}});
  // One frame is awaited although two events were reported; the event code tells which of them it
  // is.
  const auto events = ReportAndCapture({{{"n", "after"}}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_code, "test_event");
  EXPECT_EQ(events[0].params.at("n"), "after");
}

// One outsized common value would ride along in every event and make each too large for a
// frame: it is cut short (never inside a character) and every event goes out.
TEST_F(PharoxClientTest, LongCommonValuesAreCutAndEveryEventGoesOut) {
  Init();
  // Each repeat takes 4 bytes, three for the first character and one for x. The 14-byte marker
  // leaves at most 1010 of the 1024 bytes: 252 repeats fill 1008, and the next two bytes would
  // split a character, so the cut has to move back.
  std::string wide;
  while (wide.size() < 100000)
    wide += "源x";
  PharoxClient::set_common_params({{"install_source", wide}, {"short", "kept"}});
  const auto events = ReportAndCapture({{{"n", "1"}}, {{"n", "2"}}});
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    const std::string& v = e.params.at("install_source");
    EXPECT_LE(v.size(), kMaxCommonParamBytes);
    EXPECT_TRUE(v.ends_with(kTruncatedMarker));
    // A split character does not survive the conversion to UTF-16 and back, so the strings would
    // differ.
    EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide(v)), v) << "cut inside a character";
    EXPECT_EQ(e.params.at("short"), "kept");
  }
}

// The hook's lambda captures nothing, so the codes are collected in a static. It outlives the
// test, which therefore clears it first.
std::vector<std::string>& Dropped() {
  static std::vector<std::string> dropped;
  return dropped;
}

// The product hears of an event the SDK gives up on, so its own log can say so.
TEST_F(PharoxClientTest, DroppedEventsAreAnnounced) {
  Dropped().clear();
  // emplace_back copies the code into a string, as the view need not stay valid after the call.
  SetDroppedEventHook(
      [](std::string_view code, std::string_view) { Dropped().emplace_back(code); });
  Init();
  std::mt19937 rng(11);
  std::string noise(200000, ' ');
  for (char& c : noise)
    c = static_cast<char>('a' + rng() % 26);
  PharoxClient::Report("huge", {{"blob", noise}});
  ReportAndCapture({{{"n", "after"}}});
  // The hook is not part of the fixture, so it is removed here before other tests drop events.
  SetDroppedEventHook(nullptr);
  EXPECT_THAT(Dropped(), ElementsAre("huge"));
}

TEST_F(PharoxClientTest, ReportBeforeInitIsDropped) {
  PharoxClient::Report("early", {});
  Init();
  const auto events = ReportAndCapture({{{"n", "1"}}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("n"), "1");
  // Still 0: the early event used up no sequence number.
  EXPECT_EQ(events[0].params.at("seq"), "0");
}

// ---- across processes ----

std::vector<nlohmann::json> RunChild(const std::string& args) {
  std::vector<nlohmann::json> lines;
  testing_support::CommandResult child =
      testing_support::RunCommandStdout(testing_client::ChildProgram() + " " + args);
  EXPECT_EQ(child.exit_code, 0) << args;
  std::istringstream stream(child.output);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty())
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  // Workers upload concurrently, so frames arrive in any order: put them back in report order.
  std::sort(lines.begin(), lines.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return std::stoi(a["params"].value("n", "0")) < std::stoi(b["params"].value("n", "0"));
  });
  return lines;
}

// A missing key gives a question mark, so the comparison fails visibly instead of throwing.
std::vector<std::string> Column(const std::vector<nlohmann::json>& events, const char* key) {
  std::vector<std::string> values;
  for (const auto& event : events)
    values.push_back(event["params"].value(key, "?"));
  return values;
}

TEST(PharoxClientProcessTest, SeqRestartsAndA100ContinuesInTheNextRun) {
  // Both children run under this one prefix, so the second finds the counter the first left at 2
  // and goes on with 3. With no counter file at the start, the first A100 is 1.
  platform::ScopedPrefixForTesting prefix;
  const auto first = RunChild("report 2");
  const auto second = RunChild("report 2");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_THAT(Column(first, "seq"), ElementsAre("0", "1"));
  EXPECT_THAT(Column(second, "seq"), ElementsAre("0", "1"));
  EXPECT_THAT(Column(first, "A100"), ElementsAre("1", "2"));
  EXPECT_THAT(Column(second, "A100"), ElementsAre("3", "4"));
  EXPECT_EQ(Column(first, "A3"), Column(second, "A3"));
}

TEST(PharoxClientProcessTest, DeviceIdIsStableAndRebuiltAfterDeletingTheProfile) {
  platform::ScopedPrefixForTesting prefix;
  auto device_id = [] {
    return testing_support::RunCommandStdout(testing_client::ChildProgram() + " device_id").output;
  };
  const std::string first = device_id();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}\r?\n")));
  EXPECT_EQ(device_id(), first);
  const auto profile = platform::ToHostPath(RoamingFile(L"Zedmont\\pharox\\GlobalMgr.db"));
  ASSERT_TRUE(profile && std::filesystem::exists(*profile));
  std::filesystem::remove(*profile);
  EXPECT_EQ(device_id(), first);
  EXPECT_TRUE(std::filesystem::exists(*profile));
}

}  // namespace
}  // namespace pharox
