// Tests on machines described through <prefix>/system.json (and the personality's host
// programs): the Linux build only.
#include "src/common/env/system_probes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cwctype>
#include <string>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/env/testing/machine.h"
#include "src/common/env/virtualization.h"
#include "src/common/env/wmi.h"
#include "src/platform/process.h"

namespace env {
namespace {

using testing::DescribeMachine;
using testing::MachineTest;
using testing::ScopedEnv;

constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Walks the version, bitness and release parts of the display name together. The 86000 row shows
// the 16-bit cut: 86000 - 65536 = 20464, which is below 22000 and so reads as Windows 10. The last
// row has no version at all, leaving an empty name between two spaces.
TEST(SystemProbesTest, VersionAndDisplayName) {
  struct Case {
    const char* version;
    const char* arch;
    const wchar_t* display_version;  // nullptr: not written
    const wchar_t* release_id;
    const char* want_version;
    const wchar_t* want_name;
  } cases[] = {
      {"10.0.22631", "x64", L"23H2", L"2009", "10.0.22631", L"Microsoft Windows 11 64位 23H2"},
      {"10.0.19045", "x64", L"", L"2009", "10.0.19045", L"Microsoft Windows 10 64位 2009"},
      {"10.0.22631", "ARM64", L"23H2", nullptr, "10.0.22631", L"Microsoft Windows 11 23H2"},
      {"6.1.7601", "x86", nullptr, nullptr, "6.1.7601", L"Microsoft Windows 7 32位 "},
      {"6.3.9600", "x64", nullptr, nullptr, "6.3.9600", L"Microsoft Windows 8.1 64位 "},
      {"10.0.86000", "x64", nullptr, nullptr, "10.0.20464", L"Microsoft Windows 10 64位 "},
      {"", "x64", nullptr, nullptr, "", L"Microsoft Windows  64位 "},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that registry values written for one row cannot supply the
    // release text of the next.
    MachineTest machine;
    DescribeMachine(std::string(R"({"windows_version": ")") + c.version +
                    R"(", "architecture": ")" + c.arch + "\"}");
    // nullptr leaves the value absent while L"" writes an empty one; both must lead to the
    // ReleaseId fallback.
    if (c.display_version) {
      base::WriteRegText(base::Hive::kLocalMachine, kCurrentVersion, L"DisplayVersion",
                         c.display_version);
    }
    if (c.release_id)
      base::WriteRegText(base::Hive::kLocalMachine, kCurrentVersion, L"ReleaseId", c.release_id);
    EXPECT_EQ(GetSystemVersion(), c.want_version) << c.version;
    EXPECT_EQ(GetWindowsDisplayName(), c.want_name) << c.version;
    EXPECT_EQ(GetArchitecture(), c.arch) << c.version;
  }
}

// The two sources round in opposite directions, so the rows pin both: 16778216 KiB goes down to
// 16, and 16 GiB less 5 MiB goes up to 16.
TEST(SystemProbesTest, MemoryInWholeGib) {
  constexpr uint64_t kGiB = 1ull << 30;
  struct Case {
    uint64_t installed_kb;  // 0: the query fails
    uint64_t total_bytes;
    int want;
  } cases[] = {
      {16777216, 8 * kGiB, 16},              // installed memory wins, whole GiB
      {16777216 + 1000, 8 * kGiB, 16},       // rounded down
      {0, 16 * kGiB - 5 * 1024 * 1024, 16},  // fallback rounds up
      {0, 8 * kGiB, 8},
  };
  for (const Case& c : cases) {
    MachineTest machine;
    DescribeMachine(R"({"installed_memory_kb": )" + std::to_string(c.installed_kb) +
                    R"(, "total_memory_bytes": )" + std::to_string(c.total_bytes) + "}");
    EXPECT_EQ(GetPhysicalMemoryGb(), c.want) << c.installed_kb << " " << c.total_bytes;
  }
}

// Covers each vendor index, including 0, which needs a processor whose highest leaf is 0; its
// brand "x" is still returned. The leading spaces in the first row must survive, since GetCpuInfo
// does not trim.
TEST(SystemProbesTest, ProcessorVendorAndBrand) {
  struct Case {
    const char* cpu;
    int want_index;
    const char* want_vendor;
    const char* want_brand;
  } cases[] = {
      {R"({"vendor": "GenuineIntel", "brand": "   Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz"})", 1,
       "Intel", "   Intel(R) Core(TM) i7-9700 CPU @ 3.00GHz"},
      {R"({"vendor": "AuthenticAMD", "brand": "AMD Ryzen 7 5800X"})", 2, "AMD",
       "AMD Ryzen 7 5800X"},
      {R"({"vendor": "HygonGenuine", "brand": ""})", 3, "Other", ""},
      {R"({"vendor": "GenuineIntel", "max_leaf": 0, "brand": "x"})", 0, "Unknown", "x"},
  };
  for (const Case& c : cases) {
    MachineTest machine;
    DescribeMachine(std::string(R"({"cpu": )") + c.cpu + "}");
    // A leftover text proves that an empty brand clears the string instead of leaving it
    // untouched.
    std::string brand = "stale";
    int index = GetCpuInfo(&brand);
    EXPECT_EQ(index, c.want_index) << c.cpu;
    EXPECT_EQ(CpuVendorText(index), c.want_vendor);
    EXPECT_EQ(brand, c.want_brand);
  }
  // An index past the table falls back to the first entry.
  EXPECT_EQ(CpuVendorText(7), "Unknown");
}

// Calls the uncached function, because GetCpuSpecialInstruction would keep the first machine's sum
// for the second description. With all four features the digits give 1111; AVX and AES alone give
// 1 + 100.
TEST(SystemProbesTest, SpecialInstructionSum) {
  MachineTest machine;
  DescribeMachine(R"({"cpu": {"avx": true, "avx2": true, "aes": true, "movbe": true}})");
  EXPECT_EQ(ComputeCpuSpecialInstruction(), 1111);
  DescribeMachine(R"({"cpu": {"avx": true, "avx2": false, "aes": true, "movbe": false}})");
  EXPECT_EQ(ComputeCpuSpecialInstruction(), 101);
}

TEST(SystemProbesTest, LocaleAndRegion) {
  MachineTest machine;
  // LC_MESSAGES is cleared so that only the LC_ALL values set below decide the locale.
  ScopedEnv messages("LC_MESSAGES", nullptr);
  {
    ScopedEnv all("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(GetLocaleText(), L"zh-CN");
    EXPECT_EQ(GetCountryCode(), L"CN");
  }
  {
    // The "C" locale names neither language nor country, so each part falls back separately and
    // the joined text repeats the default.
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(GetLocaleText(), L"DEFAULT_VALUE-DEFAULT_VALUE");
    EXPECT_EQ(GetCountryCode(), L"DEFAULT_VALUE");
  }
}

// sqrt(527² + 296²) is about 604.4 mm, or 23.8 inches; the pixel counts play no part in the
// result.
TEST(SystemProbesTest, ScreenInch) {
  MachineTest machine;
  DescribeMachine(
      R"({"screen": {"width": 1920, "height": 1080, "width_mm": 527, "height_mm": 296}})");
  EXPECT_EQ(GetScreenInch(), "23.8");
  // A null screen stands for a machine without one.
  DescribeMachine(R"({"screen": null})");
  EXPECT_EQ(GetScreenInch(), "-1");
}

TEST(SystemProbesTest, StoreProcessIsFoundIgnoringCase) {
  MachineTest machine;
  // A name of this test's own: the personality shows every process of the host, stores that
  // tests beside this one start included.
  const std::string stem = "NimbrelStore" + std::to_string(::getpid());
  const std::wstring name(stem.begin(), stem.end());
  const std::wstring exe_name = name + L".exe";
  std::wstring folded;
  for (wchar_t c : name)
    folded += static_cast<wchar_t>(std::towlower(c));
  const auto exe = machine.prefix() / (stem + ".exe");
  std::filesystem::copy_file("/bin/sleep", exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  EXPECT_EQ(IsProcessRunning(exe_name), 0u);
  uint32_t error = 0;
  auto child = platform::StartHostProcess(exe, {exe.string(), "30"}, {}, &error);
  ASSERT_TRUE(child) << error;
  for (int i = 0; i < 100 && IsProcessRunning(folded + L".EXE") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(IsProcessRunning(folded + L".EXE"), static_cast<uint32_t>(child->pid()));
  EXPECT_EQ(IsProcessRunning(name), 0u);
  child->Terminate();
  child->WaitForever();
  EXPECT_EQ(IsProcessRunning(exe_name), 0u);
}

// Pins what the query helpers accept: a value comes back only if the class is known, the column
// was selected and the type fits the helper called.
TEST(WmiTest, KnownQueriesAndTypes) {
  MachineTest machine;
  DescribeMachine(R"({"cpu": {"hypervisor": true, "brand": "  Intel(R) Xeon(R) Gold  "},
                      "dmi": {"board_vendor": "ACME BOARD CO.", "board_name": "Z790-P"}})");
  const wchar_t kHv[] = L"SELECT HypervisorPresent FROM Win32_ComputerSystem";
  EXPECT_EQ(WmiQueryBool(kHv, L"HypervisorPresent"), true);
  EXPECT_FALSE(WmiQueryString(kHv, L"HypervisorPresent"));  // a boolean is not a text
  // The surrounding spaces of the brand are gone here, unlike in GetCpuInfo's result.
  EXPECT_EQ(WmiQueryString(L"SELECT Name FROM Win32_Processor", L"Name"), L"Intel(R) Xeon(R) Gold");
  EXPECT_EQ(WmiQueryString(L"SELECT * FROM Win32_BaseBoard", L"Product"), L"Z790-P");
  // Keywords and class names match in any case, and the wanted column need not come first.
  EXPECT_EQ(WmiQueryString(L"select Product, Manufacturer from win32_baseboard", L"Manufacturer"),
            L"ACME BOARD CO.");
  // Manufacturer exists for this class but was not selected, so there is no value.
  EXPECT_FALSE(WmiQueryString(L"SELECT Product FROM Win32_BaseBoard", L"Manufacturer"));
  EXPECT_FALSE(WmiQueryString(L"SELECT Caption FROM Win32_OperatingSystem", L"Caption"));
  EXPECT_FALSE(WmiQueryBool(L"not a query", L"HypervisorPresent"));
  DescribeMachine(R"({"cpu": {"hypervisor": false}})");
  EXPECT_EQ(WmiQueryBool(kHv, L"HypervisorPresent"), false);
  // With the service switched off, even a query that worked before gives no value, which differs
  // from a false answer.
  DescribeMachine(R"({"wmi": false})");
  EXPECT_FALSE(WmiQueryBool(kHv, L"HypervisorPresent"));
}

// Follows the vendor from raw command output to the cached answer. The MachineTest constructor
// clears that cache, so the first GetBaseBoardVendor call below really runs the command.
TEST(WmiTest, BoardVendorFromWmicOutput) {
  EXPECT_EQ(CleanWmicManufacturer("Manufacturer    \r\r\nACME BOARD CO.  \r\r\n\r\r\n"),
            "ACMEBOARDCO.");
  MachineTest machine;
  DescribeMachine(R"({"dmi": {"board_vendor": "ACME BOARD CO."}})");
  EXPECT_EQ(RunCommandCapture(L"wmic BaseBoard get Manufacturer"),
            "Manufacturer    \r\r\nACME BOARD CO.  \r\r\n\r\r\n");
  EXPECT_EQ(GetBaseBoardVendor(), "ACMEBOARDCO.");
  DescribeMachine(R"({"dmi": {"board_vendor": "Other"}})");
  EXPECT_EQ(GetBaseBoardVendor(), "ACMEBOARDCO.");  // once per process
  EXPECT_EQ(RunCommandCapture(L"no-such-tool-anywhere"), "");
}

}  // namespace
}  // namespace env
