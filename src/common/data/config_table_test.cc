/*
 * Runs the key/value table, the channel cache and the install state table against real SQLite
 * files under a test prefix. The tests write rows, read them back and check what happens with
 * replaced, missing, broken and enciphered ones.
 */
#include "src/common/data/config_table.h"

#include <gtest/gtest.h>

#include "src/common/base/product_locations.h"
#include "src/common/data/install_state_table.h"
#include "src/common/data/xxtea.h"
#include "src/platform/prefix.h"

namespace config_table {
namespace {

// The locations object is shared by the whole process, so it is reset and initialised again per
// test. prefix_ is a member and therefore exists before SetUp runs.
class ConfigTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
  }
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(ConfigTableTest, ReplaceKeepsOneRowAndDeleteOfMissingKeyIsSilent) {
  ConfigTable table(UserDbFile(L"Configs.db"));
  ASSERT_TRUE(table.is_open());
  EXPECT_TRUE(table.SetConfig({"k", "one", false, ""}));
  // The second write replaces the whole row: both the value and json_data must be the new ones.
  EXPECT_TRUE(table.SetConfig({"k", "two", false, R"({"a":1})"}));
  auto r = table.GetConfig("k");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "two");
  EXPECT_EQ(r->json_data, R"({"a":1})");
  table.DeleteConfig("k");
  // There is no result to check; the call must simply not throw.
  table.DeleteConfig("missing");
  EXPECT_FALSE(table.GetConfig("k"));
  EXPECT_FALSE(table.SetConfig({"", "v", false, ""}));
}

TEST_F(ConfigTableTest, EncipheredRowsNeedThisMachinesId) {
  SetDeviceIdProvider([] { return std::string("0123456789abcdef0123456789abcdef"); });
  ConfigTable table(UserDbFile(L"Configs.db"));
  EXPECT_TRUE(table.SetConfig({"enc", "v", true, R"({"name":"x"})"}));
  EXPECT_EQ(table.GetConfig("enc")->json_data, R"({"name":"x"})");
  // The two ids differ within their first 16 characters, which is the part used as the key.
  SetDeviceIdProvider([] { return std::string("fedcba9876543210fedcba9876543210"); });
  // The row is still found under the wrong id, but its JSON no longer reads as what was stored.
  EXPECT_NE(table.GetConfig("enc")->json_data, R"({"name":"x"})");
  // The provider is global, so it is removed before other tests run.
  SetDeviceIdProvider(nullptr);
}

TEST_F(ConfigTableTest, OemTableCachesTheComponentList) {
  oem::OemTable table;
  data::ClientUpdateInfo info{"5.0", std::nullopt, {{10, 1, "store", "u", "m", "1"}}};
  EXPECT_FALSE(table.GetClientUpdateInfo(80000));
  EXPECT_TRUE(table.SetClientUpdateInfo(80000, info));
  EXPECT_EQ(table.GetClientUpdateInfo(80000), info);
  // Each channel id has its own key, so the neighbouring channel finds nothing.
  EXPECT_FALSE(table.GetClientUpdateInfo(80001));
  EXPECT_EQ(oem::OemTable::CacheKey(80000), "oem.channel.client_update_info.80000");
  // A cached list that does not parse counts as absent.
  table.SetConfig({oem::OemTable::CacheKey(7), "{broken", false, ""});
  EXPECT_FALSE(table.GetClientUpdateInfo(7));
  // A cached list naming a folder outside the product's is refused like the server's would be.
  data::ClientUpdateInfo escaping{"5.0", std::nullopt, {{10, 1, "..\\..\\victim", "u", "m", "1"}}};
  // Written without going through SetClientUpdateInfo; the refusal has to come from the read.
  table.SetConfig({oem::OemTable::CacheKey(8), data::ClientUpdateInfoToJson(escaping), false, ""});
  EXPECT_FALSE(table.GetClientUpdateInfo(8));
  table.DeleteClientUpdateInfo(80000);
  EXPECT_FALSE(table.GetClientUpdateInfo(80000));
}

TEST_F(ConfigTableTest, InstallStatesKeepOneRowPerPackage) {
  data::InstallStateTable table;
  EXPECT_TRUE(table.SaveInstallState("com.a", R"({"status":"paused"})"));
  EXPECT_TRUE(table.SaveInstallState("com.a", R"({"status":"Installed"})"));
  // The second save must win, since the package name is unique in the table.
  EXPECT_EQ(table.GetInstallState("com.a"), R"({"status":"Installed"})");
  EXPECT_FALSE(table.GetInstallState("com.b"));
  EXPECT_FALSE(table.SaveInstallState("", "{}"));
}

}  // namespace
}  // namespace config_table
