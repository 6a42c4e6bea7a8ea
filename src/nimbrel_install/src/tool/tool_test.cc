#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/base/testing/throw_counter.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/tool/client_update_fetcher.h"
#include "src/nimbrel_install/src/tool/launch_market.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

TEST(ClientUpdateFetcherTest, FilterByEngineAndClientType) {
  std::vector<data::Component> all;
  // Types 0 and 5 to 7 appear in none of the expected lists, so they show that unlisted types are
  // dropped.
  for (int t = 0; t <= 7; ++t)
    all.push_back({1, t, "c" + std::to_string(t), "u", "m", "v"});
  auto types = [](const std::vector<data::Component>& v) {
    std::vector<int> out;
    for (const auto& c : v)
      out.push_back(c.type);
    return out;
  };
  // Type 1 is kept in each row. Engine 1 adds types 2 and 3, engine 2 adds type 4, and client 4
  // adds type 4 to what the engine already keeps: engine 1 alone gives 1, 2, 3, with client 4 it
  // gives 1, 2, 3, 4.
  struct Case {
    int engine, client;
    std::vector<int> kept;
  } cases[] = {
      {0, -1, {1}}, {1, -1, {1, 2, 3}}, {2, -1, {1, 4}}, {0, 4, {1, 4}}, {1, 4, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(types(FilterComponents(all, c.engine, c.client)), c.kept)
        << c.engine << "/" << c.client;
  }
}

TEST(ClientUpdateFetcherTest, RequestBodyKeyOrderAndLow32BitChannel) {
  // The channel passed in is 4295047296; its low 32 bits are 80000, which is what the body must
  // carry. The bodies are compared as text, so a change in key order fails too, and env_info must
  // go in as an object, not as a quoted string.
  EXPECT_EQ(BuildClientUpdateRequestBody("g", (1ull << 32) + 80000, R"({"os":"10"})"),
            R"({"guid":"g","scene":2,"supply_channel":80000,"oem_type":0,"env_info":{"os":"10"}})");
  std::string error;
  // The counter starts after the valid call, so it covers just the failing one.
  base::testing::ScopedThrowCounter throws;
  EXPECT_EQ(BuildClientUpdateRequestBody("g", 1, "{", &error), std::nullopt);
  EXPECT_EQ(throws.count(), 0);
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

class LaunchMarketTest : public ::testing::Test {
 protected:
  // The locations are one instance for the whole process, so whatever an earlier test left is
  // dropped before Init.
  void SetUp() override {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
  }
  void TearDown() override { base::ProductLocations::Instance().ResetForTesting(); }
  // Constructed before SetUp and destroyed after TearDown, so the locations are set and reset
  // while the prefix is in force.
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(LaunchMarketTest, UrlTemplates) {
  GlobalConfig config({"--from-source",
                       R"({"channel_id":7,"app_id":"com.x","app_type":3,"client_type":1,
                           "extra_info":{"k":"a b","apk_channel":"ch"},"report_info":{"s":1}})"});
  config.Init();
  // The keys come back sorted, as nlohmann::json stores objects by default, not in input order.
  // The encoded link below relies on the same order.
  EXPECT_EQ(GetExtraInfo(), R"({"apk_channel":"ch","k":"a b"})");
  EXPECT_EQ(GetApkChannel(), "ch");
  InstallerState state = InitialInstallerState(config);
  EXPECT_EQ(BuildInstallAndNotifyUrl(state),
            "nimbrel://app/installAndNoticeDownloader?plv_downloader_channel_id=7&pkgname=com.x&"
            "game_type=3&apk_channel=ch&silent=1&client_type=1");
  // Both JSON members are percent-encoded whole: {"s":1} becomes %7B%22s%22%3A1%7D, and a space
  // becomes %20, not a plus sign.
  EXPECT_THAT(BuildAppLaunchUrl(state),
              ::testing::HasSubstr(
                  "&extra_info=%7B%22apk_channel%22%3A%22ch%22%2C%22k%22%3A%22a%20b%22%7D"
                  "&report_info=%7B%22s%22%3A1%7D&silent=0&app_pullup_type=0&client_type=1"));
  struct Case {
    int pullup;
    const char* silent;
  } cases[] = {{2, "silent=1"}, {1, "silent=0"}, {0, "silent=0"}};
  // The field is changed after Init, so the link has to be built from the current value at each
  // call.
  for (const Case& c : cases) {
    config.pullup_type = c.pullup;
    EXPECT_THAT(BuildWindowActiveUrl(), ::testing::HasSubstr(c.silent)) << c.pullup;
  }
  config.pullup_type = 1;
  // The priority is read from the state passed in, not from the configuration. The closing
  // ampersand in the pattern pins the whole value.
  state.install_priority = 1;
  EXPECT_THAT(BuildAppLaunchUrl(state), ::testing::HasSubstr("&silent=1&"));
}

// No configuration, a broken one, or one whose members have other shapes: empty results and no
// throw on the way.
TEST_F(LaunchMarketTest, UnreadableConfigurationGivesEmptyInfo) {
  // Extra info is returned as JSON text, so a string keeps its quotes. A channel that is a number
  // stays in that text but is not accepted as a channel.
  struct Case {
    const char* install_json;
    const char* extra_info;
  } cases[] = {
      {"", ""},
      {"{broken", ""},
      {R"({"report_info":1})", ""},
      {R"({"extra_info":"text"})", R"("text")"},
      {R"({"extra_info":{"apk_channel":5}})", R"({"apk_channel":5})"},
  };
  GlobalConfig config({});
  for (const Case& c : cases) {
    config.install_json_copy = std::string(c.install_json);
    base::testing::ScopedThrowCounter throws;
    EXPECT_EQ(GetExtraInfo(), c.extra_info) << c.install_json;
    EXPECT_EQ(GetApkChannel(), "") << c.install_json;
    EXPECT_EQ(throws.count(), 0) << c.install_json;
  }
}

// Installs a stand-in store that records its arguments, then launches it.
std::string LaunchAndRecord(int pullup_type) {
  GlobalConfig config({"--pullup-type=" + std::to_string(pullup_type)});
  config.Init();
  base::WriteRegText(platform::Hive::kLocalMachine,
                     base::ProductLocations::Instance().GetRegistryKey(1), L"Version", L"5.0");
  std::wstring folder = base::ProductLocations::Instance().GetVersionedFolder(1);
  fs::path store = *platform::ToHostPath(folder + L"\\NimbrelStore.exe");
  fs::path record = store.parent_path() / "args.txt";
  std::ofstream(store, std::ios::binary) << testing_support::ArgumentRecorderProgram(record);
  fs::permissions(store, fs::perms::owner_all);
  EXPECT_TRUE(LaunchMarketEx("nimbrel://client/windowActive?x=1"));
  for (int i = 0; i < 100 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(record);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(LaunchMarketTest, StoreCommandLineCarriesSilentUnlessPullupIsOne) {
  EXPECT_EQ(LaunchAndRecord(1),
            "[--from][1002][--pseudo-protocol][nimbrel://client/windowActive?x=1]");
}

TEST_F(LaunchMarketTest, StoreCommandLineEndsWithAnEmptySilentOption) {
  // The option is followed by an argument of its own that is empty; it must survive quoting and
  // splitting of the command line.
  EXPECT_EQ(LaunchAndRecord(0),
            "[--from][1002][--pseudo-protocol][nimbrel://client/windowActive?x=1][--silent][]");
}

TEST_F(LaunchMarketTest, MissingStoreIsAFailure) {
  GlobalConfig config({});
  config.Init();
  EXPECT_FALSE(LaunchMarketEx("nimbrel://client/windowActive"));
}

}  // namespace
}  // namespace nimbrel
