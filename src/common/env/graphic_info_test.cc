#include "src/common/env/graphic_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "src/common/base/registry_values.h"
#include "src/common/env/testing/machine.h"
#include "src/platform/text.h"

namespace env {
namespace {

using testing::DescribeMachine;
using testing::MachineTest;

// A dxdiag /t report cut to the parts that matter; the system section has lines that look like
// card lines and the sound section has a driver line, neither of which may count.
const wchar_t kOneCard[] =
    LR"(------------------
System Information
------------------
System Manufacturer: Dell Inc.
     Manufacturer: not a card
---------------
Display Devices
---------------
           Card name: NVIDIA GeForce RTX 3060
        Manufacturer: NVIDIA
      Driver Version: 31.0.15.3623
    Driver Date/Size: 2023/6/8 8:00:00, 1014216 bytes
-------------
Sound Devices
-------------
      Driver Version: 10.0.19041.1
    Driver Date/Size: 2019/12/7 8:00:00, 100 bytes
)";

const wchar_t kTwoCards[] =
    LR"(---------------
Display Devices
---------------
      Driver Version: before any card
           Card name: Intel(R) UHD Graphics 630
        Manufacturer: Intel Corporation
      Driver Version: 27.20.100.8681
    Driver Date/Size: 2020/9/15 8:00:00, 589824 bytes
           Card name: NVIDIA GeForce GTX 1650
        Manufacturer: NVIDIA
      Driver Version: 31.0.15.1694
    Driver Date/Size: 2022/8/4 8:00:00, 1003288 bytes
-------------
Sound Devices
-------------
)";

std::string DxText(const wchar_t* name) {
  return platform::WideToUtf8(base::ReadRegText(base::Hive::kLocalMachine,
                                                GraphicInfoKey(L"dxdiag.exe"), name, L"<absent>"));
}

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
  EXPECT_EQ(one[0].name, " NVIDIA GeForce RTX 3060");
  EXPECT_EQ(one[0].manufacturer, " NVIDIA");
  EXPECT_EQ(one[0].driver_version, " 31.0.15.3623");
  EXPECT_EQ(one[0].driver_date, " 2023/6/8 8:00:00");
  std::vector<DxdiagCard> two = ParseDxdiagReport(kTwoCards);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].manufacturer, " Intel Corporation");
  EXPECT_EQ(two[1].driver_version, " 31.0.15.1694");
  EXPECT_TRUE(ParseDxdiagReport(L"Card name: X\nDriver Date/Size: 1, 2\n").empty());
}

TEST(GraphicInfoTest, OneCardSetsTheDriverOnly) {
  MachineTest machine;
  DescribeMachine(R"({"opengl": {"vendor": "NVIDIA Corporation", "renderer": "GeForce RTX 3060",
                                 "version": "4.6.0 NVIDIA 536.23", "core": ["4.6"]}})");
  GraphicInfoDetector d;
  d.ProbeOpenGl();
  d.MatchDxdiagCards(ParseDxdiagReport(kOneCard));
  GraphicInfo g = d.Snapshot();
  EXPECT_EQ(g.driver_version, " 31.0.15.3623");
  EXPECT_EQ(g.second_renderer, "");
  EXPECT_EQ(g.card_count, 1);
  EXPECT_EQ(DxText(L"OpenglDriverVersion"), " 31.0.15.3623");
  EXPECT_EQ(DxText(L"SecondGCRenderer"), "<absent>");
  EXPECT_EQ(base::ReadRegQword(base::Hive::kLocalMachine, GraphicInfoKey(L"dxdiag.exe"),
                               L"GraphicCardCount", 0),
            1);
}

TEST(GraphicInfoTest, TwoCardsMatchTheOpenGlVendor) {
  MachineTest machine;
  DescribeMachine(R"({"opengl": {"vendor": "NVIDIA Corporation", "renderer": "GeForce GTX 1650",
                                 "version": "4.6.0", "core": ["4.6"]}})");
  GraphicInfoDetector d;
  d.ProbeOpenGl();
  d.MatchDxdiagCards(ParseDxdiagReport(kTwoCards));
  GraphicInfo g = d.Snapshot();
  EXPECT_EQ(g.driver_version, " 31.0.15.1694");
  EXPECT_EQ(g.driver_date, " 2022/8/4 8:00:00");
  EXPECT_EQ(g.second_renderer, " Intel(R) UHD Graphics 630");
  EXPECT_EQ(g.second_vendor, " Intel Corporation");
  EXPECT_EQ(g.card_count, 2);
  EXPECT_EQ(DxText(L"SecondGCDriverVersion"), " 27.20.100.8681");
  // Matching happens once per record.
  d.MatchDxdiagCards(ParseDxdiagReport(kOneCard));
  EXPECT_EQ(d.Snapshot().driver_version, " 31.0.15.1694");
}

TEST(GraphicInfoTest, ResultBeforeTheProbeWaitsForIt) {
  MachineTest machine;
  DescribeMachine(R"({"opengl": {"vendor": "Intel", "renderer": "UHD 630", "version": "4.6"}})");
  GraphicInfoDetector d;
  d.ApplyDxdiagResult(ParseDxdiagReport(kTwoCards));
  EXPECT_EQ(d.Snapshot().driver_version, "");
  d.ProbeOpenGl();
  GraphicInfo g = d.Snapshot();
  EXPECT_EQ(g.driver_version, " 27.20.100.8681");
  EXPECT_EQ(g.second_renderer, " NVIDIA GeForce GTX 1650");
}

TEST(GraphicInfoTest, ProbeVersions) {
  struct Case {
    const char* opengl;
    int major;
    int minor;
    const char* version;
  } cases[] = {
      {R"({"vendor": "v", "renderer": "r", "version": "4.6.0 NVIDIA 536.23", "core": ["4.6", "3.3"]})",
       4, 6, "4.6.0"},
      {R"({"vendor": "v", "renderer": "r", "version": "4.5", "core": ["3.3", "3.2"]})", 3, 3,
       "4.5"},
      {R"({"vendor": "v", "renderer": "r", "version": "2.1 Mesa", "core": []})", 0, 0, "2.1"},
  };
  for (const Case& c : cases) {
    MachineTest machine;
    DescribeMachine(std::string(R"({"opengl": )") + c.opengl + "}");
    GraphicInfoDetector d;
    d.ProbeOpenGl();
    GraphicInfo g = d.Snapshot();
    EXPECT_EQ(g.opengl_major, c.major) << c.opengl;
    EXPECT_EQ(g.opengl_minor, c.minor) << c.opengl;
    EXPECT_EQ(g.opengl_version, c.version);
  }
}

TEST(GraphicInfoTest, RefreshAtMostEverySevenDays) {
  MachineTest machine;
  SetHostProgramNameForTesting(L"NimbrelInstaller.exe");
  DescribeMachine(R"({"opengl": {"vendor": "Intel", "renderer": "UHD 630", "version": "4.6.0 Build",
                                 "core": ["4.6"]}})");
  {
    GraphicInfoDetector d;
    d.WaitGraphicsFetched();
    EXPECT_TRUE(d.Snapshot().fetched);
    EXPECT_EQ(d.Snapshot().vendor_class, "Intel");
  }
  const std::wstring own = GraphicInfoKey(L"NimbrelInstaller.exe");
  EXPECT_EQ(base::ReadRegText(base::Hive::kLocalMachine, own, L"OpenglVersion", L""), L"4.6.0");
  EXPECT_EQ(base::ReadRegQword(base::Hive::kLocalMachine, own, L"OpenglMajorVersion", 0), 4);

  // Within 7 days: the record comes from the registry, no probe.
  DescribeMachine(R"({"opengl": {"vendor": "NVIDIA", "renderer": "RTX", "version": "4.5"}})");
  {
    GraphicInfoDetector d;
    d.FetchOpenglInfo();
    GraphicInfo g = d.Snapshot();
    EXPECT_EQ(g.opengl_renderer, "UHD 630");
    EXPECT_EQ(g.vendor_class, "Intel");
    EXPECT_EQ(g.card_count, 1);
  }
  // Older than 7 days: probed again. A failing probe keeps the values but still stamps the time.
  const std::wstring duration = base::ProductLocations::Instance().root_key() + L"\\Duration";
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  base::WriteRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", now - 8LL * 86400000);
  {
    GraphicInfoDetector d;
    d.FetchOpenglInfo();
    EXPECT_EQ(d.Snapshot().vendor_class, "NVIDIA");
  }
  base::WriteRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", now - 8LL * 86400000);
  DescribeMachine(R"({"opengl": null})");
  {
    GraphicInfoDetector d;
    d.FetchOpenglInfo();
    EXPECT_EQ(d.Snapshot().opengl_renderer, "RTX");
  }
  EXPECT_GE(base::ReadRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", 0), now);
}

// Boot starts the fetch early on a probe thread while the first list request may already wait
// for it: callers that come during a probe share its result.
TEST(GraphicInfoTest, FetchesThatOverlapProbeOnce) {
  MachineTest machine;
  SetHostProgramNameForTesting(L"NimbrelInstaller.exe");
  DescribeMachine(R"({"opengl": {"vendor": "Intel", "renderer": "UHD 630", "version": "4.6"}})");
  GraphicInfoDetector d;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&d] { d.WaitGraphicsFetched(); });
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(d.ProbeCountForTesting(), 1);
  EXPECT_EQ(d.Snapshot().opengl_renderer, "UHD 630");
}

TEST(GraphicInfoTest, DestroyingTheRecordStopsTheDelayedRun) {
  MachineTest machine;
  SetHostProgramNameForTesting(L"NimbrelStore.exe");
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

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
  base::WriteRegQword(base::Hive::kLocalMachine, env_key, L"OpenglDemoResult", 3);
  EXPECT_EQ(GetOpenGlDemoResult(), 3);
}

}  // namespace
}  // namespace env
