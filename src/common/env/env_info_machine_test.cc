// Tests on machines described through <prefix>/system.json (and the personality's host
// programs): the Linux build only.
#include "src/common/env/env_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/env/disk_checks.h"
#include "src/common/env/testing/machine.h"
#include "src/platform/process.h"

namespace env {
namespace {

using testing::DescribeMachine;
using testing::MachineTest;

TEST(EnvInfoTest, FreshMachineWithItsRealValues) {
  MachineTest machine;
  SetPharoxDeviceIdProvider([] { return std::string("00112233445566778899aabbccddeeff"); });
  // The personality shows every process of the host, so a store started by a test beside this
  // one counts; the reads around the collection say whether one ran.
  const bool store_before = platform::IsProcessRunning(L"NimbrelStore.exe");
  const uint64_t free_before = GetBestDataDrive().free_bytes;
  EnvInfo info = CollectEnvInfo();
  const uint64_t free_after = GetBestDataDrive().free_bytes;
  const bool store_after = platform::IsProcessRunning(L"NimbrelStore.exe");
  nlohmann::json j = EnvInfoToJson(info);
  EXPECT_EQ(j.size(), 28u);
  EXPECT_EQ(info.client_type, -1);
  EXPECT_EQ(info.oem_type, 0);
  EXPECT_EQ(info.cpu_core_number, static_cast<int>(std::thread::hardware_concurrency()));
  EXPECT_GT(info.physical_memory, 0);
  EXPECT_EQ(info.is_auto_pre_download, 1);
  if (store_before == store_after) {
    EXPECT_EQ(info.is_open_market, store_before ? 1 : 0);
  }
  EXPECT_NE(info.vt_state, -2);
  EXPECT_NE(info.hyperv_state, -2);
  for (const std::string* v :
       {&info.nbox_version, &info.nimbrel_version, &info.image_version, &info.main_version}) {
    EXPECT_EQ(*v, "1.0.0.0");
  }
  EXPECT_EQ(info.architecture, GetArchitecture());
  std::string brand;
  EXPECT_EQ(info.cpu_vendor, CpuVendorText(GetCpuInfo(&brand)));
  EXPECT_EQ(info.cpu_model, brand);
  EXPECT_EQ(info.guid, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(info.system_version, "10.0.19045");
  EXPECT_EQ(info.media_channel, "2000");
  EXPECT_EQ(info.login_openid, "");
  EXPECT_EQ(info.login_type, "");
  EXPECT_EQ(info.zorvid, "");
  // Free space moves while tests beside this one write: within the reads around the collection.
  EXPECT_GT(info.max_disk_size, 0u);
  const double low = static_cast<double>(std::min(free_before, free_after));
  const double high = static_cast<double>(std::max(free_before, free_after));
  EXPECT_GE(static_cast<double>(info.max_disk_size), low * 0.95);
  EXPECT_LE(static_cast<double>(info.max_disk_size), high * 1.05);
  EXPECT_EQ(info.plv_open_time, 0u);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(static_cast<double>(info.plv_install_time), static_cast<double>(now), 60);
  // The graphics record was fetched before its values were copied.
  GraphicInfo g = GetGraphicInfoDetector().Snapshot();
  EXPECT_TRUE(g.fetched);
  EXPECT_EQ(info.graphics_model, g.opengl_renderer);
  EXPECT_EQ(info.graphics_vendor, g.vendor_class);
}

// Collects twice and changes the registry, the machine description and the running programs in
// between. The second record must show the new per-call values and the old one-time ones.
TEST(EnvInfoTest, PerCallFieldsFollowTheMachineOneTimeFieldsDoNot) {
  MachineTest machine;
  DescribeMachine(R"({"opengl": null, "architecture": "x64"})");
  EnvInfo first = CollectEnvInfo();
  EXPECT_EQ(first.architecture, "x64");

  base::ProductLocations& loc = base::ProductLocations::Instance();
  const std::wstring root = loc.root_key();
  // Each value written from here on differs from its default, so a field that was not read again
  // would show up below.
  base::WriteRegQword(base::Hive::kLocalMachine, root, L"ClientType", 3);
  base::WriteRegQword(base::Hive::kLocalMachine, root, L"ChannelId", 2016);
  base::WriteRegText(base::Hive::kLocalMachine, root, L"Version", L"9.1.0.5");
  // Key 1 feeds nimbrel_version, key 3 image_version and key 2 nbox_version. The first is written
  // under the local machine and the other two under the current user.
  base::WriteRegText(base::Hive::kLocalMachine, loc.GetRegistryKey(1), L"Version", L"5.2.1.0");
  base::WriteRegText(base::Hive::kCurrentUser, loc.GetRegistryKey(3), L"Version", L"11.0.0.7");
  base::WriteRegQword(base::Hive::kCurrentUser, loc.GetStoreSettingsKey(), L"PreDownloadSwitch", 0);
  base::WriteRegQword(base::Hive::kCurrentUser, loc.GetRegistryKey(1), L"AppStoreLaunchTime",
                      1700000000);
  base::WriteRegText(base::Hive::kCurrentUser, loc.GetRegistryKey(2), L"Version", L"3.4.0.1");
  // The architecture now says ARM64, but the snapshot already holds x64, which is the value
  // expected further down.
  DescribeMachine(R"({"opengl": null, "architecture": "ARM64",
                      "cpu": {"hypervisor": true}})");

  const auto exe = machine.prefix() / "NimbrelStore.exe";
  // A copy of sleep under the store's file name gives a harmless process that the name search can
  // find.
  std::filesystem::copy_file("/bin/sleep", exe);
  uint32_t error = 0;
  // The argument 30 lets it sleep for 30 seconds, longer than the wait and the collection should
  // need.
  auto store = platform::StartHostProcess(exe, {exe.string(), "30"}, {}, &error);
  ASSERT_TRUE(store);
  // Starting takes a moment, so the name is polled up to 100 times at 10 ms, about one second.
  for (int i = 0; i < 100 && IsProcessRunning(L"NimbrelStore.exe") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Collected while the process is alive; stopping it first would make is_open_market 0.
  EnvInfo second = CollectEnvInfo();
  // Stopped and waited for before the checks, so a failed expectation leaves no process behind.
  store->Terminate();
  store->WaitForever();

  EXPECT_EQ(second.architecture, "x64");  // one-time
  EXPECT_EQ(second.client_type, 3);
  EXPECT_EQ(second.media_channel, "2016");
  EXPECT_EQ(second.main_version, "9.1.0.5");
  EXPECT_EQ(second.nimbrel_version, "5.2.1.0");
  EXPECT_EQ(second.image_version, "11.0.0.7");
  EXPECT_EQ(second.nbox_version, "3.4.0.1");
  EXPECT_EQ(second.is_auto_pre_download, 0);
  EXPECT_EQ(second.plv_open_time, 1700000000u);
  EXPECT_EQ(second.is_open_market, 1);
  EXPECT_EQ(second.hyperv_state, first.hyperv_state);  // cached once per process
}

// Four threads make the first collection together: one fills the snapshot while the others wait on
// the mutex, and all must get the graphics values.
TEST(EnvInfoTest, ConcurrentCollectionsShareOneSnapshot) {
  MachineTest machine;
  DescribeMachine(R"({"opengl": {"vendor": "Intel", "renderer": "UHD 630", "version": "4.6"}})");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<EnvInfo> results(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = CollectEnvInfo(); });
  // Results may be read only after the joins.
  for (auto& t : threads)
    t.join();
  for (const EnvInfo& r : results) {
    EXPECT_EQ(r.graphics_model, "UHD 630");
    EXPECT_EQ(r.graphics_vendor, "Intel");
  }
}

}  // namespace
}  // namespace env
