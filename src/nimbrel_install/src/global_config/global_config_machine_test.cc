/*
 * Checks how a run's configuration comes together, on machines described in a drives.json file
 * under a temporary prefix. Most tests pass the JSON through --from-source, run Init and compare
 * the fields, the log and sometimes the registry values that RecordInstallSource writes. Others
 * call ParseInstallConfig directly to pin down which JSON types and ranges are taken, and that
 * refusing one throws nothing. The last group runs only the drive choice, once for each described
 * machine.
 */
#include "src/nimbrel_install/src/global_config/global_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/base/testing/throw_counter.h"
#include "src/nimbrel_install/src/global_config/testing/log_capture.h"
#include "src/platform/prefix.h"

namespace nimbrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// ProductLocations is one object for the whole process, so it is reset before and after each test.
// Otherwise a test would see the state its predecessor left.
class GlobalConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    // A plain machine: C on a spinning disk, so the drive choice is the same on every host.
    std::ofstream(platform::PrefixDir() / "drives.json")
        << R"({"C": {"disk_number": 0, "trim": false, "seek_penalty": true, "free_bytes": 107374182400}})";
  }
  void TearDown() override { base::ProductLocations::Instance().ResetForTesting(); }

  // A member, so the temporary prefix is in place before SetUp writes drives.json into it and
  // lasts until TearDown is over.
  platform::ScopedPrefixForTesting prefix_;
};

// The whole path of an installer without configuration: the failed parse is logged, Init carries
// on, and the default channel still reaches the registry.
TEST_F(GlobalConfigTest, NoConfigurationAndNoOptionsGiveTheDefaults) {
  testing::LogCapture log;
  GlobalConfig config({});
  config.Init();
  RecordInstallSource(config);
  EXPECT_EQ(config.channel_id, 2000u);
  EXPECT_EQ(config.version.get(), "1.0.0.0");
  EXPECT_EQ(config.install_mode, 0);
  EXPECT_EQ(config.install_action, 0);
  EXPECT_EQ(config.install_ui, 0);
  EXPECT_EQ(config.pullup_type, 1);
  EXPECT_EQ(config.client_type, -1);
  EXPECT_EQ(config.install_json.get(), "");
  EXPECT_EQ(config.install_path.get(), L"C:\\Program Files\\Zedmont\\Nimbrel");
  EXPECT_EQ(config.data_path.get(), L"C:\\NimbrelData");
  EXPECT_EQ(config.component_dir.get(), L"C:\\NimbrelData\\Component");
  std::string text = log.Finish();
  EXPECT_THAT(text, HasSubstr("compare magic failed."));  // the test binary carries no block
  EXPECT_THAT(text, HasSubstr("parse install json failed: "));
  EXPECT_THAT(text, HasSubstr("[PullupType]: 1 [InstallMode]: 0"));
  EXPECT_THAT(text, HasSubstr("install version: 1.0.0.0"));
  EXPECT_THAT(text, HasSubstr("set channel id: 2000"));
  const std::wstring root = base::ProductLocations::Instance().root_key();
  EXPECT_EQ(base::ReadRegQword(platform::Hive::kLocalMachine, root, L"ChannelId", 0), 2000);
  // The fallback L"x" tells a value written as empty from one that was not written at all, which
  // would read back as "x".
  EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine, root, L"InstallSource", L"x"), L"");
}

// The option replaces only the channel; the version from the same JSON stays. The log line proves
// that the JSON was applied first, since it shows 80000 as the origin.
TEST_F(GlobalConfigTest, ForceChannelOverridesTheConfiguration) {
  testing::LogCapture log;
  GlobalConfig config(
      {"--from-source", R"({"channel_id": 80000, "version": "2.1.0.0"})", "--force-channel=123"});
  config.Init();
  RecordInstallSource(config);
  EXPECT_EQ(config.channel_id, 123u);
  EXPECT_EQ(config.version.get(), "2.1.0.0");
  std::string text = log.Finish();
  EXPECT_THAT(text, HasSubstr("[ForceChannel][Origin]:80000 [Force]: 123"));
  EXPECT_THAT(text, HasSubstr(R"(install source: {"channel_id": 80000)"));
  // The stored source is the JSON as given, so it still says 80000 although the run uses 123.
  EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine,
                              base::ProductLocations::Instance().root_key(), L"InstallSource", L""),
            LR"({"channel_id": 80000, "version": "2.1.0.0"})");
}

// Covers both spellings, "--mode 2" and "--mode=2". The download directory also shows the order
// within Init: the drive choice has set C:\NimbrelData\Component before the option replaces it.
TEST_F(GlobalConfigTest, OptionsApplyWithTheirTypes) {
  GlobalConfig config({"--mode", "2", "--pullup-type=0", "--full-install=3", "--install-action=1",
                       "--app-install-mode=1", "--download-directory=D:\\cache", "--app-id=com.x",
                       "--create-desktop-link=0", "--sdk-product=demo", "--auto-authorize=1"});
  config.Init();
  EXPECT_EQ(config.install_mode, 2);
  EXPECT_EQ(config.pullup_type, 0);
  // Given as 3: anything but 0 counts as true.
  EXPECT_TRUE(config.full_install);
  EXPECT_EQ(config.install_action, 1);
  EXPECT_EQ(config.install_priority, 1);
  EXPECT_EQ(config.component_dir.get(), L"D:\\cache");
  EXPECT_EQ(config.app_id.get(), "com.x");
  EXPECT_EQ(config.create_desktop_link, 0);
  EXPECT_EQ(config.sdk_product.get(), "demo");
  EXPECT_EQ(config.auto_authorize, 1);
}

// "fast" is no number, so the parser records an error and ParseCmd finds no value. The 1 from the
// JSON stays, and Init goes on.
TEST_F(GlobalConfigTest, UnreadableModeIsIgnored) {
  GlobalConfig config({"--from-source", R"({"install_mode": 1})", "--mode=fast"});
  config.Init();
  EXPECT_EQ(config.install_mode, 1);
  EXPECT_FALSE(config.parser().errors().empty());
}

// channel_id is valid and is read before client_type fails, yet it must not survive: a
// configuration is never half applied.
TEST_F(GlobalConfigTest, WrongTypedKeyDiscardsTheWholeJson) {
  testing::LogCapture log;
  GlobalConfig config({"--from-source", R"({"channel_id": 80000, "client_type": "3"})"});
  config.Init();
  EXPECT_EQ(config.channel_id, 2000u);
  EXPECT_EQ(config.client_type, -1);
  EXPECT_THAT(log.Finish(), HasSubstr("parse install json failed: "));
}

TEST_F(GlobalConfigTest, JsonValueTypes) {
  InstallConfig c;
  std::string error;
  // One accepted form of each lenient conversion: a fraction for an unsigned number, booleans and
  // a float for flags. The keys "unknown" and "report_info" hold objects, which do no harm because
  // those keys are never looked up.
  ASSERT_TRUE(ParseInstallConfig(R"({"channel_id": 80000.9, "create_desktop_link": false,
      "show_tray_icon": 2.5, "auto_start_market": true, "carousel_image_url": ["a", "b"],
      "unknown": {"x": 1}, "report_info": {"source_id": 3}})",
                                 &c, &error))
      << error;
  EXPECT_EQ(c.channel_id, 80000u);
  EXPECT_EQ(c.create_desktop_link, 0);
  EXPECT_EQ(c.show_tray_icon, 2);
  EXPECT_EQ(c.auto_start_market, 1);
  EXPECT_EQ(c.carousel_image_url.get(), (std::vector<std::string>{"a", "b"}));
  // Each entry breaks one rule: a float or a boolean where a whole number is needed, a number for
  // text, a number inside a text list, a value above 2147483647, a top level that is no object, a
  // JSON comment, and empty input.
  const char* bad[] = {R"({"install_mode": 2.0})",
                       R"({"app_id": 5})",
                       R"({"carousel_image_url": [1]})",
                       R"({"pullup_type": true})",
                       R"({"client_type": 3000000000})",
                       "[1]",
                       "{/*c*/}",
                       ""};
  for (const char* json : bad) {
    // Created anew for each entry, so the count belongs to that entry alone. Refusal has to come
    // through the return value, without even an exception caught inside.
    base::testing::ScopedThrowCounter throws;
    EXPECT_FALSE(ParseInstallConfig(json, &c, &error)) << json;
    EXPECT_EQ(throws.count(), 0) << json;
  }
}

// A channel id past 64 bits (or negative, or 1e300) was taken as some other channel; such numbers
// now fail the document like a wrong type does.
TEST_F(GlobalConfigTest, NumbersOutsideTheirFieldDiscardTheWholeJson) {
  // The values sit just outside their field or far beyond it. 18446744073709551616 is one more
  // than 64 bits hold. 4294967298 is 2^32 + 2 and would become 2, the silent mode, if it were cut
  // to 32 bits. The two flags are written as floats to reach the float branch of AsFlag.
  const char* bad[] = {
      R"({"channel_id": 18446744073709551616})",
      R"({"channel_id": 1e300})",
      R"({"channel_id": -1})",
      R"({"build_id": -5})",
      R"({"show_tray_icon": 1e300})",
      R"({"create_desktop_link": -3e9})",
      R"({"install_mode": 4294967298})",
  };
  for (const char* json : bad) {
    InstallConfig c;
    std::string error;
    base::testing::ScopedThrowCounter throws;
    EXPECT_FALSE(ParseInstallConfig(json, &c, &error)) << json;
    // The text shows that the range check refused the number and not the type check.
    EXPECT_NE(error.find("out of range"), std::string::npos) << json << " " << error;
    EXPECT_EQ(throws.count(), 0) << json;
  }
  InstallConfig c;
  std::string error;
  // The other side of the limit: the largest 64-bit value is still taken. 1.5e19 is a float above
  // the signed 64-bit range but within the unsigned one. -2.5 loses its fraction towards zero and
  // gives -2.
  ASSERT_TRUE(ParseInstallConfig(
      R"({"channel_id": 18446744073709551615, "build_id": 1.5e19, "show_tray_icon": -2.5})", &c,
      &error))
      << error;
  EXPECT_EQ(c.channel_id, UINT64_MAX);
  EXPECT_EQ(c.build_id, 15000000000000000000u);
  EXPECT_EQ(c.show_tray_icon, -2);
}

// A report_info nested 100,000 levels deep crashed the pipeline thread when the text was dumped.
TEST_F(GlobalConfigTest, DeeplyNestedConfigurationKeepsTheDefaults) {
  std::string json = R"({"channel_id": 80000, "report_info": )";
  // The brackets are balanced, so the text is well-formed JSON and only its depth can make the
  // parse fail.
  json += std::string(100000, '[') + std::string(100000, ']') + "}";
  testing::LogCapture log;
  GlobalConfig config({"--from-source", json});
  config.Init();
  EXPECT_EQ(config.channel_id, 2000u);
  EXPECT_THAT(log.Finish(), HasSubstr("parse install json failed: "));
}

// Most installers carry no embedded block, so an empty install json is the common case; a throw
// there reached the crash logger on every clean install.
TEST_F(GlobalConfigTest, ReadingAMissingConfigurationDoesNotThrow) {
  testing::LogCapture log;
  GlobalConfig config({});
  // Starts after the constructor, so it counts only what InitInstallConfig throws. That step is
  // called directly to keep the drive choice and the options out of the count.
  base::testing::ScopedThrowCounter throws;
  config.InitInstallConfig();
  EXPECT_EQ(throws.count(), 0);
  EXPECT_EQ(config.channel_id, 2000u);
  // The parser's own message still names the failure.
  EXPECT_THAT(log.Finish(), HasSubstr("parse install json failed: [json.exception.parse_error.101] "
                                      "parse error at line 1, column 1"));
}

TEST_F(GlobalConfigTest, PseudoProtocolIsCutFromTheStoredJsonAndGivesRid) {
  const std::string url = "nimbrel://client/windowActive?rid=77&x=1";
  // The URL is spliced between two raw strings, so the very same text can be compared with the
  // field below.
  GlobalConfig config(
      {"--from-source", R"({"client_pseudo_protocol": ")" + url + R"(", "app_id": "a"})"});
  config.Init();
  EXPECT_EQ(config.client_pseudo_protocol.get(), url);
  EXPECT_EQ(config.rid.get(), "77");
  // Only the value is cut out. The key stays with an empty string, so the stored text is still
  // valid JSON.
  EXPECT_EQ(config.install_json.get(), R"({"client_pseudo_protocol": "", "app_id": "a"})");
  EXPECT_EQ(config.install_json_copy.get(), config.install_json.get());

  // Without a URL the text is stored unchanged and there is no rid. This second object takes over
  // the process-wide pointer while the first is alive, which its own fields do not notice.
  GlobalConfig plain({"--from-source", R"({"app_id": "a"})"});
  plain.Init();
  EXPECT_EQ(plain.install_json.get(), R"({"app_id": "a"})");
  EXPECT_EQ(plain.rid.get(), "");
}

// One record for each URL, in the order of the JSON, with `ready` still false after Init.
TEST_F(GlobalConfigTest, CarouselRecordsFollowTheUrls) {
  GlobalConfig config({"--from-source", R"({"carousel_image_url": ["u1", "u2"]})"});
  config.Init();
  std::vector<CarouselRecord> records = config.carousel;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].url, "u2");
  EXPECT_FALSE(records[1].ready);
}

// Needs no prefix or Init: the answer depends on two fields, which are set directly. The cases
// cover an id equal to the SDK prefix, one that goes on after it, and one that stops short of it
// and so counts as an ordinary app.
TEST(DerivedTests, IsAppInstallRequest) {
  struct Case {
    const char* app_id;
    int pullup;
    bool expected;
  } cases[] = {
      {"", 0, false},
      {"com.game.x", 0, true},
      {"com.game.x", 2, false},
      {"com.game.x", 1, true},
      {"com.pcplvsdk.install.", 0, false},
      {"com.pcplvsdk.install.engine", 0, false},
      {"com.pcplvsdk.inst", 0, true},
  };
  for (const Case& c : cases) {
    GlobalConfig config({});
    config.app_id = c.app_id;
    config.app_pullup_type = c.pullup;
    EXPECT_EQ(config.IsAppInstallRequest(), c.expected) << c.app_id << " " << c.pullup;
  }
}

// The near misses differ from the accepted text only in letter case or by a trailing space.
TEST(DerivedTests, IsStartedBySdk) {
  GlobalConfig config({});
  for (const auto& [trace, expected] : std::vector<std::pair<std::string, bool>>{
           {"PcplvSdk", true}, {"pcplvsdk", false}, {"PcplvSdk ", false}, {"", false}}) {
    config.source_trace = trace;
    EXPECT_EQ(config.IsStartedBySdk(), expected) << trace;
  }
}

// Described machines for the default folders.
struct DriveCase {
  const char* name;
  const char* drives_json;
  // Created under the prefix before the choice runs; the "path" entries in drives_json name the
  // same folders.
  std::vector<const char*> folders;
  std::wstring install_path;
  std::wstring data_path;
  // 0 when no SSD was good enough to be preferred.
  wchar_t preferred;
  std::vector<wchar_t> candidates;
};

class ChooseInstallDrivesTest : public ::testing::TestWithParam<DriveCase> {};

// Calls ChooseInstallDrives alone, so neither JSON nor options can influence the folders. The
// prefix is local to the test, which gives every machine a drives.json of its own.
TEST_P(ChooseInstallDrivesTest, PicksFolders) {
  const DriveCase& c = GetParam();
  platform::ScopedPrefixForTesting prefix;
  for (const char* f : c.folders)
    fs::create_directories(platform::PrefixDir() / f);
  std::ofstream(platform::PrefixDir() / "drives.json") << c.drives_json;
  GlobalConfig config({});
  config.ChooseInstallDrives();
  EXPECT_EQ(config.install_path.get(), c.install_path);
  EXPECT_EQ(config.data_path.get(), c.data_path);
  EXPECT_EQ(config.component_dir.get(), c.data_path + L"\\Component");
  EXPECT_EQ(config.preferred_drive.get(), c.preferred);
  EXPECT_EQ(config.candidate_drives.get(), c.candidates);
}

// A spinning C with 200 GiB free, shared by all the machines. It has no outer braces, so a case
// can add further drives before closing the object.
#define HDD_C \
  R"("C": {"disk_number": 0, "trim": false, "seek_penalty": true, "free_bytes": 214748364800})"

// Ssd15GiB is a candidate but below the limit of 20, so everything stays on C. Ssd100GiB takes the
// program, while the data stays on C with its 200 GiB. The USB and FAT32 disks are passed over
// despite 1 TiB free. In BiggerDataDrive a spinning D takes both folders as the data drive, yet it
// is neither preferred nor a candidate, since only SSDs can be.
INSTANTIATE_TEST_SUITE_P(
    Machines,
    ChooseInstallDrivesTest,
    ::testing::Values(
        DriveCase{"OnlyC",
                  "{" HDD_C "}",
                  {},
                  L"C:\\Program Files\\Zedmont\\Nimbrel",
                  L"C:\\NimbrelData",
                  0,
                  {}},
        DriveCase{"Ssd15GiB",
                  "{" HDD_C R"(, "D": {"path": "d", "disk_number": 1, "trim": true,
                   "seek_penalty": false, "free_bytes": 16106127360}})",
                  {"d"},
                  L"C:\\Program Files\\Zedmont\\Nimbrel",
                  L"C:\\NimbrelData",
                  0,
                  {L'D'}},
        DriveCase{"Ssd100GiB",
                  "{" HDD_C R"(, "D": {"path": "d", "disk_number": 1, "trim": true,
                   "seek_penalty": false, "free_bytes": 107374182400}})",
                  {"d"},
                  L"D:\\Program Files\\Zedmont\\Nimbrel",
                  L"C:\\NimbrelData",
                  L'D',
                  {L'D'}},
        DriveCase{
            "UsbNtfsDisk",
            "{" HDD_C
            R"(, "E": {"path": "e", "disk_number": 1, "bus": "usb", "trim": true, "seek_penalty": false,
                   "free_bytes": 1099511627776}})",
            {"e"},
            L"C:\\Program Files\\Zedmont\\Nimbrel",
            L"C:\\NimbrelData",
            0,
            {}},
        DriveCase{
            "Fat32FixedDisk",
            "{" HDD_C
            R"(, "F": {"path": "f", "disk_number": 1, "file_system": "FAT32", "seek_penalty": false,
                   "trim": true, "free_bytes": 1099511627776}})",
            {"f"},
            L"C:\\Program Files\\Zedmont\\Nimbrel",
            L"C:\\NimbrelData",
            0,
            {}},
        DriveCase{"BiggerDataDrive",
                  "{" HDD_C R"(, "D": {"path": "d", "disk_number": 1, "trim": false,
                   "seek_penalty": true, "free_bytes": 1099511627776}})",
                  {"d"},
                  L"D:\\Program Files\\Zedmont\\Nimbrel",
                  L"D:\\NimbrelData",
                  0,
                  {}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace nimbrel
