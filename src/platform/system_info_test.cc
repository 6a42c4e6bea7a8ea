/*
 * Checks the system facts against described machines and, where no description is given, against
 * the machine running the tests. Most tests hold a ScopedPrefixForTesting and write a system.json
 * with DescribeMachine; because the file is read on each query, one test can describe several
 * machines in turn. The command, OpenGL and PCI tests also cover child processes and a made-up bus
 * directory. Checks that depend on the host accept what may be lacking there: one skips without
 * EGL, another loops over whatever adapters exist.
 */
#include "src/platform/system_info.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "src/platform/prefix.h"
#include "src/platform/system_info_internal.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace platform {
namespace {

// Replaces the whole description, so members from an earlier call are gone. The temporary stream
// closes at the end of the statement, which puts the text on disk before the next query reads it.
// Create the scoped prefix first, as PrefixDir() decides where the file goes.
void DescribeMachine(const std::string& json) {
  std::ofstream(PrefixDir() / "system.json") << json;
}

using ScopedEnv = testing_support::ScopedEnvVar;

// Joins the three brand leaves the way a program on the machine would: 3 * 16 = 48 bytes, plus one
// zero byte so that a brand of full length still ends.
std::string BrandOf() {
  char brand[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    CpuidRegs r = Cpuid(0x80000002 + i);
    std::memcpy(brand + 16 * i, &r.eax, 4);
    std::memcpy(brand + 16 * i + 4, &r.ebx, 4);
    std::memcpy(brand + 16 * i + 8, &r.ecx, 4);
    std::memcpy(brand + 16 * i + 12, &r.edx, 4);
  }
  return brand;
}

// The features are chosen to force bits both ways, so the result does not depend on the host. The
// brand has 27 characters: the first leaf returns "   AMD Ryzen 7 5", the second "800X 8-Core"
// with zeros after it, and the leading blanks must survive.
TEST(SystemInfoTest, CpuidFollowsTheDescribedProcessor) {
  ScopedPrefixForTesting prefix;
  DescribeMachine(R"({"cpu": {"vendor": "AuthenticAMD", "brand": "   AMD Ryzen 7 5800X 8-Core",
                              "svm": true, "vmx": false, "hypervisor": true, "avx2": false}})");
  CpuidRegs leaf0 = Cpuid(0);
  char vendor[13] = {};
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  EXPECT_STREQ(vendor, "AuthenticAMD");
  EXPECT_EQ(BrandOf(), "   AMD Ryzen 7 5800X 8-Core");
  EXPECT_TRUE(Cpuid(0x80000001).ecx & (1u << 2));
  EXPECT_FALSE(Cpuid(1).ecx & (1u << 5));
  EXPECT_TRUE(Cpuid(1).ecx & (1u << 31));
  EXPECT_FALSE(Cpuid(7).ebx & (1u << 5));
}

TEST(SystemInfoTest, WindowsVersionAndArchitecture) {
  ScopedPrefixForTesting prefix;
  auto v = GetWindowsVersion();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->build, 19045u);
#if defined(__x86_64__)
  EXPECT_EQ(GetNativeProcessorArchitecture(), 9);
#endif
  // The architecture name is matched without regard to case, and a description is preferred over
  // uname.
  DescribeMachine(R"({"windows_version": "10.0.22631", "architecture": "ARM64"})");
  EXPECT_EQ(GetWindowsVersion()->build, 22631u);
  EXPECT_EQ(GetNativeProcessorArchitecture(), 12);
  DescribeMachine(R"({"windows_version": "", "architecture": "sparc"})");
  EXPECT_FALSE(GetWindowsVersion());
  EXPECT_EQ(GetNativeProcessorArchitecture(), 0xFFFF);
}

// Without a description the numbers come from the host, so only their relation can be checked.
// 17000000000 does not fit in 32 bits and would show a truncation on the way; the final 0 must
// give no value instead of falling back to the firmware table.
TEST(SystemInfoTest, MemoryFacts) {
  ScopedPrefixForTesting prefix;
  auto status = GetMemoryStatus();
  ASSERT_TRUE(status);
  EXPECT_GT(status->total_phys, 0u);
  EXPECT_LE(status->avail_phys, status->total_phys);
  DescribeMachine(R"({"installed_memory_kb": 16777216, "total_memory_bytes": 17000000000})");
  EXPECT_EQ(GetPhysicallyInstalledMemoryKb(), 16777216u);
  EXPECT_EQ(GetMemoryStatus()->total_phys, 17000000000u);
  DescribeMachine(R"({"installed_memory_kb": 0})");
  EXPECT_FALSE(GetPhysicallyInstalledMemoryKb());
}

TEST(SystemInfoTest, LocaleFromTheEnvironment) {
  ScopedPrefixForTesting prefix;
  // LC_MESSAGES ranks between LC_ALL and LANG, so a value from the caller's environment would
  // decide the cases that leave LC_ALL out.
  ScopedEnv messages("LC_MESSAGES", nullptr);
  struct Case {
    const char* lc_all;
    const char* lang;
    const char* language;  // nullptr: no value
    const char* country;
  } cases[] = {
      {"zh_CN.UTF-8", "en_US.UTF-8", "zh", "CN"},
      {nullptr, "en_gb.UTF-8@euro", "en", "GB"},
      {nullptr, "de", "de", nullptr},
      {"C.UTF-8", "zh_CN.UTF-8", nullptr, nullptr},
      {nullptr, "POSIX", nullptr, nullptr},
  };
  // The fourth case shows that "C.UTF-8" in LC_ALL settles the matter: LANG names Chinese but is
  // not consulted, so both values are absent.
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv lang("LANG", c.lang);
    auto language = GetLocaleLanguage();
    auto country = GetLocaleCountry();
    EXPECT_EQ(language.has_value(), c.language != nullptr) << c.lang;
    // Compares only when both sides have a value. A mismatch in presence is already reported
    // above, and an empty optional must not be dereferenced.
    if (language && c.language) {
      EXPECT_EQ(*language, Utf8ToWide(c.language));
    }
    EXPECT_EQ(country.has_value(), c.country != nullptr) << c.lang;
    if (country && c.country) {
      EXPECT_EQ(*country, Utf8ToWide(c.country));
    }
  }
}

TEST(SystemInfoTest, DescribedScreenPowerAndBoard) {
  ScopedPrefixForTesting prefix;
  DescribeMachine(R"({"screen": {"width": 2560, "height": 1440, "width_mm": 597, "height_mm": 336,
                                 "dpi": 120},
                      "power": {"ac_line_status": 0, "battery": true},
                      "dmi": {"board_vendor": "ACME BOARD CO.", "board_name": "X1"}})");
  auto screen = GetScreenInfo();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 2560);
  EXPECT_EQ(screen->height_mm, 336);
  EXPECT_EQ(screen->dpi, 120);
  PowerStatus power = GetSystemPowerStatus();
  EXPECT_EQ(power.ac_line_status, 0);
  EXPECT_TRUE(power.has_battery);
  EXPECT_EQ(GetDmiInfo().board_vendor, "ACME BOARD CO.");
  // A null screen describes a machine without one, so the result is empty.
  DescribeMachine(R"({"screen": null})");
  EXPECT_FALSE(GetScreenInfo());
}

// Both columns are padded to the longer text plus two blanks: "ACME BOARD CO." has 14 characters,
// so the lines are 16 wide, and "Product" has 7, so they are 9 wide. The lines end in CR CR LF and
// an empty one follows. The tool's name matches in either case, with or without ".exe"; another
// WMI class gives no value.
TEST(SystemInfoTest, WmicBaseBoardPrintsTheToolsLines) {
  ScopedPrefixForTesting prefix;
  DescribeMachine(R"({"dmi": {"board_vendor": "ACME BOARD CO.", "board_name": "Z790"}})");
  auto out = RunCommandCapture(L"wmic BaseBoard get Manufacturer");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Manufacturer    \r\r\nACME BOARD CO.  \r\r\n\r\r\n");
  out = RunCommandCapture(L"WMIC.exe baseboard get product");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Product  \r\r\nZ790     \r\r\n\r\r\n");
  EXPECT_FALSE(RunCommandCapture(L"wmic cpu get name"));
}

TEST(SystemInfoTest, CaptureTakesOutputAndErrors) {
  ScopedPrefixForTesting prefix;
  // Both streams arrive in one text in the order written, and the exit status 3 does not count as
  // a failed capture.
  auto out = RunCommandCapture(L"sh -c \"echo out; echo err 1>&2; exit 3\"");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "out\nerr\n");
  // A child that leaves a grandchild holding the pipe does not keep the capture waiting.
  out = RunCommandCapture(L"sh -c \"sleep 5 & echo started\"");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "started\n");
  EXPECT_FALSE(RunCommandCapture(L"no-such-program-here --x"));
  EXPECT_FALSE(RunCommandCapture(L""));
}

TEST(SystemInfoTest, DescribedOpenGlDriver) {
  ScopedPrefixForTesting prefix;
  // Listed from highest to lowest, because the first version that works is the one reported: 4.6
  // and 4.5 are not in the described "core" list, so 3.3 is chosen ahead of 3.2.
  const std::vector<std::pair<int, int>> versions = {{4, 6}, {4, 5}, {3, 3}, {3, 2}};
  DescribeMachine(
      R"({"opengl": {"vendor": "ATI Technologies", "renderer": "R9", "version": "4.5.0 x",
                                 "core": ["3.2", "3.3"]}})");
  auto probe = ProbeOpenGlContext(versions);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->vendor, "ATI Technologies");
  ASSERT_TRUE(probe->core_version);
  EXPECT_EQ(*probe->core_version, std::make_pair(3, 3));
  // Without a "core" list the context still exists and only its core version is missing. A null
  // "opengl" further down means no context at all.
  DescribeMachine(R"({"opengl": {"vendor": "v", "renderer": "r", "version": "1.1"}})");
  EXPECT_FALSE(ProbeOpenGlContext(versions)->core_version);
  DescribeMachine(R"({"opengl": null})");
  EXPECT_FALSE(ProbeOpenGlContext(versions));
}

// A PCI bus with a graphics card and a network card: the card, named as the PCI id database
// names it (not after its kernel driver).
TEST(SystemInfoTest, DisplayAdaptersAreTheBussDisplayControllersByName) {
  ScopedPrefixForTesting prefix;
  const std::filesystem::path bus = prefix.path() / "pci";
  // Makes one device directory in the layout of the kernel's PCI bus, with each value in a file of
  // its own and a newline at the end.
  const auto device = [&](const char* slot, const char* cls, const char* vendor, const char* id) {
    std::filesystem::create_directories(bus / slot);
    std::ofstream(bus / slot / "class") << cls << "\n";
    std::ofstream(bus / slot / "vendor") << vendor << "\n";
    std::ofstream(bus / slot / "device") << id << "\n";
  };
  // The class code tells them apart: 0x03 in the top byte is a display controller, 0x02 a network
  // controller. Only the first may be listed.
  device("0000:00:02.0", "0x030000", "0x8086", "0x3e9b");
  device("0000:00:1f.6", "0x020000", "0x8086", "0x15bc");
  DescribeMachine(nlohmann::json{{"pci_devices_directory", bus.string()}}.dump());

  const std::vector<DisplayAdapter> adapters = EnumerateDisplayAdapters();
  // Must be an ASSERT, since the checks below index the first element.
  ASSERT_EQ(adapters.size(), 1u);
  // A starts-with test: the id must carry the hex digits in upper case, 3e9b as 3E9B, while what
  // follows is left open.
  EXPECT_EQ(adapters[0].hardware_id.rfind(L"PCI\\VEN_8086&DEV_3E9B&", 0), 0u);
  EXPECT_EQ(WideToUtf8(adapters[0].description),
            "Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630]");
  EXPECT_EQ(adapters[0].driver_date, L"");  // no DRM node to ask
}

TEST(SystemInfoTest, DrmDatesAreWrittenAsWindowsWritesDriverDates) {
  using system_info_internal::WindowsDriverDate;
  EXPECT_EQ(WindowsDriverDate("20201103"), "11-3-2020");
  EXPECT_EQ(WindowsDriverDate("20231215"), "12-15-2023");
  // Each of these breaks the date form in some way, such as a wrong length, separators, month 13,
  // day 0 or letters. The text is streamed so that a failure shows which one it was.
  for (const char* bad : {"", "2020113", "2020-11-03", "20201303", "20201100", "abcdefgh"})
    EXPECT_EQ(WindowsDriverDate(bad), "") << bad;
}

TEST(SystemInfoTest, RealOpenGlContextWhenMesaIsThere) {
  ScopedPrefixForTesting prefix;
  auto probe = ProbeOpenGlContext({{4, 6}, {4, 5}, {4, 0}, {3, 3}, {3, 2}});
  if (!probe)
    GTEST_SKIP() << "no EGL on this machine";
  EXPECT_FALSE(probe->vendor.empty());
  EXPECT_FALSE(probe->renderer.empty());
  EXPECT_FALSE(probe->version.empty());
  // The driver stack was loaded by the probe's own process, not by this one.
  std::ifstream maps("/proc/self/maps");
  // The memory map lists the libraries loaded in this process; a libEGL entry would mean the probe
  // ran here and not in its own process.
  std::stringstream text;
  text << maps.rdbuf();
  EXPECT_EQ(text.str().find("libEGL"), std::string::npos);
}

TEST(SystemInfoTest, LoopbackAdapterIsNotEthernet) {
  // Needs no prefix because the adapters come from the host alone. Where there is no "lo" the loop
  // checks nothing and the test passes.
  for (const NetworkAdapter& a : GetNetworkAdapters()) {
    if (a.name == "lo") {
      EXPECT_EQ(a.if_type, 24u);
      EXPECT_FALSE(a.physical);
    }
  }
}

TEST(SystemInfoTest, AntivirusNamesAndDriverAnswerComeFromTheDescription) {
  ScopedPrefixForTesting prefix;
  EXPECT_TRUE(GetAntivirusProductNames().empty());
  // 8192 is 0x2000. A described answer is returned before hardware is touched, so the test passes
  // without root and the driver path need not exist. The product names are UTF-8 and must come
  // back byte for byte.
  DescribeMachine(R"({"antivirus": ["360安全卫士", "火绒"], "vt_driver_answer": 8192})");
  EXPECT_EQ(GetAntivirusProductNames(), (std::vector<std::string>{"360安全卫士", "火绒"}));
  EXPECT_EQ(QueryVtDriverAnswer(L"C:\\cpuinfo_signed.sys"), 0x2000u);
}

}  // namespace
}  // namespace platform
