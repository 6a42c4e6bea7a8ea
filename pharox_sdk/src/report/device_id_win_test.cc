// The device identity's Windows sources: the network class key ranks the adapters, the disk and
// processor come from the machine's own answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pharox_sdk/src/report/device_id.h"
#include "pharox_sdk/src/report/device_id_internal.h"
#include "src/platform/registry.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace pharox {
namespace {

constexpr wchar_t kNetworkClassKey[] =
    L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

std::wstring ConnectionKey(const std::string& adapter) {
  return std::wstring(kNetworkClassKey) + L"\\" + platform::Utf8ToWide(adapter) + L"\\Connection";
}

TEST(DeviceIdWinTest, MediaSubTypeComesFromTheNetworkClassKey) {
  using platform::Hive;
  const std::string wireless = "{6C1C4B8E-0000-4000-8000-00000000A001}";
  const std::string text_value = "{6C1C4B8E-0000-4000-8000-00000000A002}";
  ASSERT_EQ(platform::RegCreateKey(Hive::kLocalMachine, ConnectionKey(wireless)), platform::kRegOk);
  ASSERT_EQ(platform::RegSetValue(Hive::kLocalMachine, ConnectionKey(wireless), L"MediaSubType",
                                  platform::kRegDword, platform::RegDwordBytes(2)),
            platform::kRegOk);
  ASSERT_EQ(platform::RegCreateKey(Hive::kLocalMachine, ConnectionKey(text_value)),
            platform::kRegOk);
  ASSERT_EQ(platform::RegSetValue(Hive::kLocalMachine, ConnectionKey(text_value), L"MediaSubType",
                                  platform::kRegSz, platform::RegSzBytes(L"2")),
            platform::kRegOk);
  EXPECT_EQ(AdapterMediaSubType(wireless), 2u);
  // Windows always has the key: what cannot be read ranks the adapter last.
  EXPECT_EQ(AdapterMediaSubType(text_value), 0u);
  EXPECT_EQ(AdapterMediaSubType("{6C1C4B8E-0000-4000-8000-00000000A003}"), 0u);
  EXPECT_EQ(AdapterMediaSubType(""), 0u);
}

// The features are the machine's: the chosen address is one of its adapters' (or the fixed one
// when none has an address), a disk counts only when the system names one, and the processor
// name is the one WMI reports too.
TEST(DeviceIdWinTest, FeaturesComeFromTheMachine) {
  const DeviceFeatures features = CollectDeviceFeatures();
  bool known = features.network_text == "1a2b3c4d5e6f";
  for (const platform::NetworkAdapter& adapter : platform::GetNetworkAdapters()) {
    if (adapter.address.size() == 6 &&
        platform::HexEncode(adapter.address.data(), 6, platform::HexCase::kLower) ==
            features.network_text) {
      known = true;
    }
  }
  EXPECT_TRUE(known) << features.network_text;
  EXPECT_EQ(features.disk_text.has_value(), !platform::GetDiskIdentities().empty());
  const platform::WmiValue name =
      platform::WmiQueryFirstValue(L"SELECT Name FROM Win32_Processor", L"Name");
  if (const auto* text = std::get_if<std::wstring>(&name)) {
    EXPECT_EQ(std::string(platform::TrimString(features.cpu_brand)),
              std::string(platform::TrimString(platform::WideToUtf8(*text))));
  }
}

}  // namespace
}  // namespace pharox
