/*
 * Checks the parts that need no described OpenGL machine: vendor classes, report parsing, hardware
 * identifiers, the stored checker result and the shutdown of a delayed dxdiag run. The pure
 * functions are driven from tables or sample reports. The other tests write registry values first
 * and then watch which path the code takes.
 */
#include "src/common/env/graphic_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "src/common/base/registry_values.h"
#include "src/common/env/testing/dxdiag_reports.h"
#include "src/common/env/testing/machine.h"
#include "src/platform/text.h"

namespace env {
namespace {

using testing::kOneCard;
using testing::kTwoCards;
using testing::MachineTest;

// The lower-case rows show where case matters: "microsoft corporation" is recognised, "nvidia" is
// not.
TEST(GraphicInfoTest, VendorClass) {
  struct Case {
    const char* vendor;
    const char* renderer;
    const char* want;
  } cases[] = {
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", "NVIDIA"},
      {"ATI Technologies Inc.", "AMD Radeon RX 6600", "AMD"},
      {"X", "Radeon Pro", "AMD"},
      {"Intel", "Intel(R) UHD Graphics 630", "Intel"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"Microsoft Corporation", "GDI Generic", "Microsoft"},
      {"microsoft corporation", "gdi generic", "Microsoft"},
      {"nvidia", "geforce", "UNKNOWN"},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
      {"NVIDIA", "on AMD board", "NVIDIA"},  // first test wins
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyGraphicsVendor(c.vendor, c.renderer), c.want) << c.vendor;
}

TEST(GraphicInfoTest, ParsesTheDisplaySection) {
  std::vector<DxdiagCard> one = ParseDxdiagReport(kOneCard);
  ASSERT_EQ(one.size(), 1u);
  // The blank after the colon is part of the parsed value, so the expected texts begin with one.
  EXPECT_EQ(one[0].name, " NVIDIA GeForce RTX 3060");
  EXPECT_EQ(one[0].manufacturer, " NVIDIA");
  EXPECT_EQ(one[0].driver_version, " 31.0.15.3623");
  EXPECT_EQ(one[0].driver_date, " 2023/6/8 8:00:00");
  std::vector<DxdiagCard> two = ParseDxdiagReport(kTwoCards);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].manufacturer, " Intel Corporation");
  EXPECT_EQ(two[1].driver_version, " 31.0.15.1694");
  // The card lines are complete, but no "Display Devices" heading comes before them, so they are
  // ignored.
  EXPECT_TRUE(ParseDxdiagReport(L"Card name: X\nDriver Date/Size: 1, 2\n").empty());
}

// Boot starts the fetch early on a probe thread while the first list request may already wait
// for it: callers that come during a probe share its result.
TEST(GraphicInfoTest, DestroyingTheRecordStopsTheDelayedRun) {
  MachineTest machine;
  SetHostProgramNameForTesting(L"NimbrelStore.exe");
  // A stored renderer, a fresh stamp and no stored card count together lead the fetch past the
  // probe and into the delayed dxdiag start.
  base::WriteRegText(base::Hive::kLocalMachine, GraphicInfoKey(L"NimbrelStore.exe"),
                     L"OpenglRenderer", L"UHD");
  const std::wstring duration = base::ProductLocations::Instance().root_key() + L"\\Duration";
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  base::WriteRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", now);
  const auto start = std::chrono::steady_clock::now();
  {
    GraphicInfoDetector d;
    d.FetchOpenglInfo();  // starts the 60-second delayed dxdiag run
  }
  // Leaving the scope joins the thread. Without the stop signal that would take at least the
  // 60-second delay, so 10 seconds separates the two outcomes with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Vendor and device are read independently and need upper-case prefixes, though the device digits
// may be of either case. "DEV_11" has fewer than four digits and gives an empty id.
TEST(GraphicInfoTest, DisplayDeviceIdentifiers) {
  struct Case {
    const wchar_t* id;
    int code;
    const wchar_t* dev;
  } cases[] = {
      {L"PCI\\VEN_10DE&DEV_2484&SUBSYS_146710DE&REV_A1", 3, L"2484"},
      {L"PCI\\VEN_1002&DEV_73ff", 2, L"73ff"},
      {L"PCI\\VEN_8086&DEV_3E9B", 1, L"3E9B"},
      {L"ACPI\\VEN_5143&DEV_0636", 4, L"0636"},
      {L"PCI\\VEN_1234&DEV_11", 0, L""},
      {L"pci\\ven_10de&dev_2484", 0, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayVendorCode(c.id), c.code);
    EXPECT_EQ(DisplayDeviceId(c.id), c.dev);
  }
}

TEST(GraphicInfoTest, OpenGlDemoResultIsReadWhenStored) {
  MachineTest machine;
  const std::wstring env_key = base::ProductLocations::Instance().GetEnvKey();
  // With a value stored, the call returns it before reaching the once-only start, so no checker is
  // launched.
  base::WriteRegQword(base::Hive::kLocalMachine, env_key, L"OpenglDemoResult", 3);
  EXPECT_EQ(GetOpenGlDemoResult(), 3);
}

}  // namespace
}  // namespace env
