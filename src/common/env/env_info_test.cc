/*
 * Checks the JSON form of a default record, with no machine probes involved. The keys are listed
 * in three groups by kind, and the size check together with the lookups shows that there are no
 * others.
 */
#include "src/common/env/env_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/env/disk_checks.h"
#include "src/common/env/testing/machine.h"
#include "src/platform/process.h"

namespace env {
namespace {

TEST(EnvInfoTest, JsonHasExactlyTheKeysAndTypes) {
  EnvInfo info;
  nlohmann::json j = EnvInfoToJson(info);
  const std::vector<std::string> ints = {
      "client_type",          "oem_type",       "cpu_core_number", "physical_memory",
      "is_auto_pre_download", "is_open_market", "vt_state",        "hyperv_state"};
  const std::vector<std::string> texts = {
      "nbox_version",   "nimbrel_version", "architecture", "cpu_vendor",    "cpu_model",
      "graphics_model", "graphics_vendor", "guid",         "image_version", "locale",
      "login_openid",   "login_type",      "main_version", "media_channel", "zorvid",
      "region",         "system_version"};
  const std::vector<std::string> unsigned_ints = {"max_disk_size", "plv_install_time",
                                                  "plv_open_time"};
  // 8 signed, 17 text and 3 unsigned keys make 28, so an additional key would fail here.
  EXPECT_EQ(j.size(), 28u);
  for (const auto& k : ints)
    EXPECT_TRUE(j.at(k).is_number_integer()) << k;
  for (const auto& k : texts)
    EXPECT_TRUE(j.at(k).is_string()) << k;
  // is_number_integer accepts unsigned numbers too, so these keys need the narrower test.
  for (const auto& k : unsigned_ints)
    EXPECT_TRUE(j.at(k).is_number_unsigned()) << k;
  EXPECT_EQ(j["client_type"], -1);
  EXPECT_EQ(j["vt_state"], -2);
  // 2^40 does not fit in 32 bits; a narrowed field would give 0.
  info.max_disk_size = 1ull << 40;
  EXPECT_EQ(EnvInfoToJson(info)["max_disk_size"].get<uint64_t>(), 1ull << 40);
}

}  // namespace
}  // namespace env
