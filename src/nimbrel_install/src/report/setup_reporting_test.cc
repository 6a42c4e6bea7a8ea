/*
 * Checks the configuration, the fixed parameters and the getters against a registry under a
 * temporary prefix, without starting the client. Tests write registry values and then call the
 * builders directly. Because getters cache for a second, a test that changes a value builds a new
 * getter map to see it.
 */
#include "src/nimbrel_install/src/report/setup_reporting.h"

#include <gtest/gtest.h>

#include "src/common/base/deployment.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/platform/prefix.h"
#include "src/platform/registry.h"

namespace nimbrel {
namespace {

using platform::Hive;

// ProductLocations is a process-wide singleton, so it is reset before and after each test to keep
// one test's paths and keys out of the next.
class SetupReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
  }
  void TearDown() override { base::ProductLocations::Instance().ResetForTesting(); }
  const std::wstring& RootKey() { return base::ProductLocations::Instance().root_key(); }
  std::wstring StoreKey() {
    return base::ProductLocations::Instance().GetRegistryKey(base::kComponentStore);
  }
  void SetDword(Hive hive, const std::wstring& key, const wchar_t* name, uint32_t value) {
    platform::RegCreateKey(hive, key);
    platform::RegSetValue(hive, key, name, platform::kRegDword, platform::RegDwordBytes(value));
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so the locations are
  // initialised and reset while the prefix is in place.
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(SetupReportingTest, ConfigurationFollowsTheDebugSwitch) {
  pharox::PharoxConfig config = BuildReportingConfig();
  EXPECT_EQ(config.app_key, base::GetDeployment().app_key);
  EXPECT_EQ(config.transport_type, 1);
  EXPECT_FALSE(config.debug);
  EXPECT_EQ(config.enable_storage, 1);
  EXPECT_EQ(config.stop_wait_ms, 1000);
  EXPECT_TRUE(config.db_path.ends_with("\\Zedmont\\Nimbrel\\db")) << config.db_path;

  // A non-zero value other than 1 shows that the switch is compared with 1 and not merely tested
  // for being set.
  SetDword(Hive::kLocalMachine, RootKey(), L"DEV_enable_pharox_debug", 2);
  EXPECT_FALSE(BuildReportingConfig().debug);
  SetDword(Hive::kLocalMachine, RootKey(), L"DEV_enable_pharox_debug", 1);
  EXPECT_TRUE(BuildReportingConfig().debug);
}

TEST_F(SetupReportingTest, StaticParametersReadTheRegistry) {
  // The character U+4E2D becomes the UTF-8 bytes E4 B8 AD, so the expectation below proves the
  // conversion from wide text.
  base::WriteRegText(Hive::kLocalMachine, L"HARDWARE\\DESCRIPTION\\System\\BIOS",
                     L"SystemManufacturer", L"Contoso \x4E2D");
  base::WriteRegText(Hive::kLocalMachine, RootKey(), L"InstallSource", L"{\"channel_id\":7}");
  const auto params = BuildStaticCommonParams();
  EXPECT_EQ(params.at("windows_manufacturer"), "Contoso \xE4\xB8\xAD");
  EXPECT_EQ(params.at("install_source"), "{\"channel_id\":7}");
  EXPECT_EQ(params.at("biz_id"), "Nimbrel");
  EXPECT_EQ(params.at("system_type"), "windows");
  EXPECT_EQ(params.at("power_strategy"), "0");
  // The device id is 32 characters, while the session id is in the 36-character form: 32 hex
  // digits and 4 hyphens.
  EXPECT_EQ(params.at("guid").size(), 32u);
  EXPECT_EQ(params.at("session_id").size(), 36u);
  EXPECT_NE(params.at("session_id"), BuildStaticCommonParams().at("session_id"));
  for (const char* key : {"architecture", "cpu_core_number", "logic_cpu_core_number", "locale",
                          "system_version", "physical_memory", "cpu_vendor", "cpu_model", "laptop",
                          "ac_status", "opengl_demo_enable"}) {
    EXPECT_EQ(params.count(key), 1u) << key;
  }
  // The exact count makes an added or dropped parameter fail here even if no other expectation
  // names it.
  EXPECT_EQ(params.size(), 18u);
}

TEST_F(SetupReportingTest, GettersReadCurrentValues) {
  auto getters = BuildCommonParamGetters();
  EXPECT_EQ(getters.size(), 33u);
  // Captures getters by reference, so after the reassignment below the same helper calls the new
  // getters.
  auto value = [&](const char* key) { return getters.at(key)(); };
  EXPECT_EQ(value("main_version"), "1.0.0.0");
  EXPECT_EQ(value("is_system_tray_mode"), "-1");
  EXPECT_EQ(value("region"), "CN");
  EXPECT_EQ(value("imei"), "");
  EXPECT_EQ(value("hyperv_enable"), "");
  EXPECT_NE(value("memory_avail_phys").find("MB"), std::string::npos);

  base::WriteRegText(Hive::kCurrentUser, base::ProductLocations::Instance().GetRegistryKey(0),
                     L"Version", L"5.2.1.0");
  SetDword(Hive::kCurrentUser, StoreKey(), L"is_system_tray_mode", 1);
  base::WriteRegText(Hive::kCurrentUser, StoreKey(), L"CurrentDpi", L"1.25");
  // Registry values are read again at most once a second.
  EXPECT_EQ(value("main_version"), "1.0.0.0");
  // The new map starts with empty caches, which makes the written values visible at once without
  // waiting for the second to pass.
  getters = BuildCommonParamGetters();
  EXPECT_EQ(value("main_version"), "5.2.1.0");
  EXPECT_EQ(value("is_system_tray_mode"), "1");
  EXPECT_EQ(value("dpi"), "1.25");
}

}  // namespace
}  // namespace nimbrel
