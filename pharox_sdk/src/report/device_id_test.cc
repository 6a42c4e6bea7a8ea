#include "pharox_sdk/src/report/device_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pharox_sdk/src/report/ini_cache.h"
#include "src/common/base/md5.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"

namespace pharox {
namespace {

using Address = std::array<uint8_t, 6>;

AdapterCandidate Adapter(uint8_t last, uint32_t if_type, bool pci, bool physical = true) {
  AdapterCandidate a;
  a.address = {0x02, 0, 0, 0, 0, last};
  a.if_type = if_type;
  a.pci = pci;
  a.physical = physical;
  return a;
}

AdapterCandidate WithMedia(uint8_t last, uint32_t if_type, bool pci, uint32_t media) {
  AdapterCandidate a = Adapter(last, if_type, pci);
  a.media_subtype = media;
  return a;
}

TEST(ChooseNetworkAddressTest, RanksAdapters) {
  const Address fallback = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};
  AdapterCandidate zero = Adapter(0, 6, true);
  zero.address = {};
  struct Case {
    const char* name;
    std::vector<AdapterCandidate> adapters;
    uint8_t expected_last;  // 0: the fallback address
  } cases[] = {
      {"none", {}, 0},
      {"virtual then PCI Ethernet", {Adapter(1, 6, false, false), Adapter(2, 6, true)}, 2},
      {"USB Ethernet then PCI Ethernet", {Adapter(1, 6, false), Adapter(2, 6, true)}, 2},
      {"wireless first, PCI Ethernet replaces it", {Adapter(1, 71, true), Adapter(2, 6, true)}, 2},
      {"wireless never replaces", {Adapter(1, 6, false), Adapter(2, 71, true)}, 1},
      {"equal rank keeps the first", {Adapter(1, 6, true), Adapter(2, 6, true)}, 1},
      {"other type never replaces", {Adapter(1, 6, false), Adapter(2, 1, true)}, 1},
      {"zero choice: last non-zero", {Adapter(1, 1, false), zero, Adapter(3, 1, false)}, 3},
      // Where the adapters have a media subtype, it ranks them instead of the interface type.
      {"media: wired PCI replaces wireless",
       {WithMedia(1, 6, false, 2), WithMedia(2, 6, true, 1)},
       2},
      {"media: unreadable ranks last", {WithMedia(1, 6, true, 0), WithMedia(2, 6, false, 1)}, 2},
      {"media: wireless beats other wired",
       {WithMedia(1, 71, false, 2), WithMedia(2, 6, false, 1)},
       1},
  };
  for (const Case& c : cases) {
    const Address got = ChooseNetworkAddress(c.adapters);
    if (c.expected_last == 0) {
      EXPECT_EQ(got, fallback) << c.name;
    } else {
      EXPECT_EQ(got[5], c.expected_last) << c.name;
    }
  }
}

std::string Md5Lower(const std::string& text) {
  std::string hex = base::Md5Hex(text);
  std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
  return hex;
}

class DeviceIdTest : public ::testing::Test {
 protected:
  std::string Compute() { return ComputeDeviceId(features_, profile_); }
  std::filesystem::path Host() { return *platform::ToHostPath(profile_); }
  std::string ProfileText() {
    std::ifstream in(Host(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void SetConfig(const std::string& key, const std::string& value) {
    ASSERT_TRUE(WriteIniValues(profile_, "Profile", {{key, value}}));
  }

  platform::ScopedPrefixForTesting prefix_;
  std::wstring profile_ = DeviceProfilePath();
  DeviceFeatures features_{"0a1b2c3d4e5f", std::string("SN123ModelXFW1"), "Test CPU @ 3.0GHz"};
};

TEST_F(DeviceIdTest, FirstRunWritesTheProfile) {
  EXPECT_EQ(profile_.substr(profile_.size() - 28), L"\\Zedmont\\pharox\\GlobalMgr.db");
  const std::string id = Compute();
  EXPECT_EQ(id, Md5Lower("0a1b2c3d4e5fSN123ModelXFW1"));
  EXPECT_EQ(ProfileText(),
            "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + Md5Lower("0a1b2c3d4e5f") +
                "\r\nconfig3=" + Md5Lower("SN123ModelXFW1") +
                "\r\nconfig4=" + Md5Lower("Test CPU @ 3.0GHz") + "\r\nconfig5=1\r\n");
}

TEST_F(DeviceIdTest, StoredIdSurvivesANewNetworkAdapter) {
  const std::string id = Compute();
  features_.network_text = "aabbccddeeff";
  EXPECT_EQ(Compute(), id);
  // New disk as well: the profile no longer matches and a new id is made.
  features_.disk_text = "OTHERDISK";
  EXPECT_EQ(Compute(), Md5Lower("aabbccddeeffOTHERDISK"));
}

TEST_F(DeviceIdTest, DeletedProfileIsRebuiltIdentically) {
  const std::string id = Compute();
  std::filesystem::remove(Host());
  EXPECT_EQ(Compute(), id);
  EXPECT_TRUE(std::filesystem::exists(Host()));
}

TEST_F(DeviceIdTest, MalformedIdIsReplaced) {
  const std::string id = Compute();
  for (const std::string& bad : {id.substr(0, 31), std::string(32, 'z')}) {
    SetConfig("config1", bad);
    EXPECT_EQ(Compute(), id) << bad;
    EXPECT_EQ(ReadIniValue(profile_, "Profile", "config1"), id);
  }
  // An accepted profile returns what it holds, even when the hardware would give another id.
  SetConfig("config1", std::string(32, 'a'));
  EXPECT_EQ(Compute(), std::string(32, 'a'));
}

TEST_F(DeviceIdTest, NoAdapterUsesTheFixedAddress) {
  features_.network_text = "1a2b3c4d5e6f";
  features_.disk_text.reset();
  EXPECT_EQ(Compute(), Md5Lower("1a2b3c4d5e6f"));
}

TEST_F(DeviceIdTest, OldFormatProfileAddsTheProcessor) {
  // Written by an old generator: no disk, no format marker.
  features_.disk_text.reset();
  ASSERT_TRUE(WriteIniValues(profile_, "Profile",
                             {{"config1", std::string(32, 'b')},
                              {"config2", Md5Lower(features_.network_text)},
                              {"config4", Md5Lower(features_.cpu_brand)}}));
  EXPECT_EQ(Compute(), Md5Lower(features_.network_text + features_.cpu_brand));
  EXPECT_EQ(ReadIniValue(profile_, "Profile", "config5"), "1");
  // Now in the current format it is kept.
  EXPECT_EQ(Compute(), Md5Lower(features_.network_text + features_.cpu_brand));
}

TEST(DeviceFeaturesTest, ThisMachineHasANetworkText) {
  platform::ScopedPrefixForTesting prefix;
  const DeviceFeatures features = CollectDeviceFeatures();
  EXPECT_EQ(features.network_text.size(), 12u);
  EXPECT_EQ(features.network_text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace pharox
