// Tests on machines described through <prefix>/system.json (and the personality's host
// programs): the Linux build only.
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

using testing::DescribeMachine;
using testing::kOneCard;
using testing::kTwoCards;
using testing::MachineTest;

// The "<absent>" default lets a test tell a value that was never written from one stored empty.
std::string DxText(const wchar_t* name) {
  return platform::WideToUtf8(base::ReadRegText(base::Hive::kLocalMachine,
                                                GraphicInfoKey(L"dxdiag.exe"), name, L"<absent>"));
}

// The probe has to come first, because matching takes its keyword from the OpenGL vendor and
// renderer. "NVIDIA Corporation" selects the only card, so the second-card fields stay empty.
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
  // Empty second-card values are not written at all, but the count of 1 is, which marks the report
  // as handled.
  EXPECT_EQ(DxText(L"SecondGCRenderer"), "<absent>");
  EXPECT_EQ(base::ReadRegQword(base::Hive::kLocalMachine, GraphicInfoKey(L"dxdiag.exe"),
                               L"GraphicCardCount", 0),
            1);
}

// The report lists Intel at index 0 and NVIDIA at index 1. The NVIDIA context matches index 1, so
// its driver becomes the main one and Intel at index 0 becomes the second card.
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
  // The one-card report holds 31.0.15.3623; seeing the old version shows that the second call
  // changed nothing.
  EXPECT_EQ(d.Snapshot().driver_version, " 31.0.15.1694");
}

// Covers the reverse order of arrival. No vendor is known when the report is applied, so it is
// kept, and the probe then matches it. Intel matches index 0 this time, which makes NVIDIA at
// index 1 the second card.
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

// The core version and the version text are independent: the second case reports "4.5" but offers
// at most core 3.3. The third offers no core version, so the numbers stay at the 0 that loading
// found.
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
  // The host program name is part of the registry key, so it is set before any record is made and
  // used again below to read the stored values.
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
    // A new record has only the registry to load from, so "UHD 630" shows both that the first
    // fetch stored its values and that the changed machine was not probed.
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
  // 8 days are 691200000 ms, beyond the limit of 604800000 ms, so the next fetch has to probe.
  base::WriteRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", now - 8LL * 86400000);
  {
    GraphicInfoDetector d;
    d.FetchOpenglInfo();
    EXPECT_EQ(d.Snapshot().vendor_class, "NVIDIA");
  }
  // The fetch just before wrote a fresh stamp, so it has to be set back again to force another
  // probe.
  base::WriteRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", now - 8LL * 86400000);
  DescribeMachine(R"({"opengl": null})");
  {
    GraphicInfoDetector d;
    d.FetchOpenglInfo();
    // "RTX" was stored by the previous block, loaded by this record and left alone by the probe
    // that found no context.
    EXPECT_EQ(d.Snapshot().opengl_renderer, "RTX");
  }
  // now was taken before the fetches, so a stamp at or above it can only come from the failed
  // probe's fetch, not from the value set back above.
  EXPECT_GE(base::ReadRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", 0), now);
}

// One thread gets fetch_mutex_, probes and writes the stamp. The other three find that stamp
// whether they waited for the lock or came later, so the count is 1 for any scheduling.
TEST(GraphicInfoTest, FetchesThatOverlapProbeOnce) {
  MachineTest machine;
  SetHostProgramNameForTesting(L"NimbrelInstaller.exe");
  DescribeMachine(R"({"opengl": {"vendor": "Intel", "renderer": "UHD 630", "version": "4.6"}})");
  GraphicInfoDetector d;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&d] { d.WaitGraphicsFetched(); });
  // Joined before the checks, and before d goes out of scope while a caller could still use it.
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(d.ProbeCountForTesting(), 1);
  EXPECT_EQ(d.Snapshot().opengl_renderer, "UHD 630");
}

}  // namespace
}  // namespace env
