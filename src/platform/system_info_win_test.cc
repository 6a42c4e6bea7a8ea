// System facts on the real Win32 API: each answer is compared with what the same machine says
// through another door (the registry, the C runtime, a second API), and the neutral values are
// checked where the running system has no source.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "src/platform/paths.h"
#include "src/platform/system_info.h"
#include "src/platform/testing/win_test_util.h"
#include "src/platform/text.h"

namespace platform {
namespace {

using testing::ScratchDir;

TEST(SystemInfoWinTest, ProcessorFacts) {
  CpuidRegs leaf0 = Cpuid(0);
  EXPECT_GT(leaf0.eax, 0u);
  char vendor[13] = {};
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  EXPECT_GT(std::strlen(vendor), 0u);
  // The brand leaves exist on every x86-64 processor.
  EXPECT_GE(Cpuid(0x80000000).eax, 0x80000004u);
  // x86-64 always has SSE2 (leaf 1 EDX bit 26).
  EXPECT_TRUE(Cpuid(1).edx & (1u << 26));

  // The machine's processors: at least those this process may run on (fewer under an affinity
  // mask or a container's CPU set).
  EXPECT_GE(GetActiveProcessorCount(), std::thread::hardware_concurrency());
  EXPECT_GT(std::thread::hardware_concurrency(), 0u);
  EXPECT_EQ(GetNativeProcessorArchitecture(), PROCESSOR_ARCHITECTURE_AMD64);
  // Only the two features the product asks about are passed through.
  EXPECT_FALSE(IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE));
}

TEST(SystemInfoWinTest, MemoryFacts) {
  auto status = GetMemoryStatus();
  ASSERT_TRUE(status);
  EXPECT_GT(status->total_phys, 64u << 20);
  EXPECT_LE(status->avail_phys, status->total_phys);
  // Installed memory is at least what the system can use, when the firmware tells it.
  if (auto kb = GetPhysicallyInstalledMemoryKb()) {
    EXPECT_GE(*kb * 1024, status->total_phys / 2);
  }
}

TEST(SystemInfoWinTest, VersionAgreesWithTheRegistry) {
  auto v = GetWindowsVersion();
  ASSERT_TRUE(v);
  EXPECT_GE(v->major, 6u);
  EXPECT_LE(v->build, 0xFFFFu);  // the flag bits are gone
  wchar_t build[32] = {};
  DWORD size = sizeof build;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                         L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::to_wstring(v->build), build);
}

TEST(SystemInfoWinTest, LocaleIsTheUserDefault) {
  auto language = GetLocaleLanguage();
  auto country = GetLocaleCountry();
  ASSERT_TRUE(language);
  ASSERT_TRUE(country);
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  ASSERT_GT(GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 0);
  // "en-US": the two parts of the locale name.
  EXPECT_EQ(std::wstring(name).substr(0, language->size()), *language);
  EXPECT_NE(std::wstring(name).find(*country), std::wstring::npos);
}

TEST(SystemInfoWinTest, ScreenPowerAndFirmware) {
  if (auto screen = GetScreenInfo()) {
    EXPECT_EQ(screen->width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(screen->height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GT(screen->dpi, 0);
  }
  PowerStatus power = GetSystemPowerStatus();
  EXPECT_TRUE(power.ac_line_status == 0 || power.ac_line_status == 1 ||
              power.ac_line_status == 255);
  // DMI texts carry no padding; they may be empty where the firmware table is unreadable.
  DmiInfo dmi = GetDmiInfo();
  for (const std::string* s :
       {&dmi.board_vendor, &dmi.board_name, &dmi.sys_vendor, &dmi.product_name}) {
    EXPECT_EQ(*s, std::string(TrimString(*s)));
  }
}

TEST(SystemInfoWinTest, AdaptersDisksAndDisplays) {
  bool loopback = false;
  for (const NetworkAdapter& a : GetNetworkAdapters()) {
    EXPECT_FALSE(a.name.empty());
    loopback = loopback || a.if_type == 24;
    if (a.if_type == 6) {
      EXPECT_EQ(a.address.size(), 6u) << a.name;
    }
  }
  EXPECT_TRUE(loopback);
  for (const DiskIdentity& d : GetDiskIdentities()) {
    EXPECT_EQ(d.device.rfind("PhysicalDrive", 0), 0u);
    EXPECT_FALSE(d.serial.empty() && d.model.empty());
  }
  for (const DisplayAdapter& a : EnumerateDisplayAdapters()) {
    EXPECT_FALSE(a.hardware_id.empty() && a.description.empty());
  }
}

TEST(SystemInfoWinTest, AdapterPlaceComesFromItsPnpInstance) {
  std::string name;
  for (const NetworkAdapter& a : GetNetworkAdapters()) {
    if (a.if_type == 6) {
      name = a.name;
      break;
    }
  }
  if (name.empty())
    GTEST_SKIP() << "no Ethernet adapter";
  const std::wstring network =
      L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
      Utf8ToWide(name);
  const std::wstring connection = network + L"\\Connection";
  bool existed = false;
  {
    HKEY probe = nullptr;
    existed =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, network.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS;
    if (probe)
      RegCloseKey(probe);
  }
  if (existed)
    GTEST_SKIP() << "the machine describes its adapters itself";
  struct Case {
    const wchar_t* instance;
    bool physical;
    bool pci;
  } cases[] = {
      {L"PCI\\VEN_8086&DEV_15B8&SUBSYS_86721043\\3&11583659&0&FE", true, true},
      {L"USB\\VID_0B95&PID_1790\\000000000002E2", true, false},
      {L"ROOT\\NET\\0000", false, false},
      {L"SWD\\MSRRAS\\MS_NDISWANIP", false, false},
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, connection.c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"PnPInstanceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.instance),
                   static_cast<DWORD>((wcslen(c.instance) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    for (const NetworkAdapter& a : GetNetworkAdapters()) {
      if (a.name == name) {
        EXPECT_EQ(a.physical, c.physical) << WideToUtf8(c.instance);
        EXPECT_EQ(a.pci, c.pci) << WideToUtf8(c.instance);
      }
    }
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, network.c_str());
}

TEST(SystemInfoWinTest, OpenGlProbeLeavesNoWindowClassBehind) {
  auto probe = ProbeOpenGlContext({{4, 6}, {3, 3}, {3, 2}});
  if (probe) {
    EXPECT_FALSE(probe->version.empty());
    if (probe->core_version) {
      EXPECT_GE(probe->core_version->first, 3);
    }
  }
  WNDCLASSW cls;
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), L"DummyWin_OGL_Dec", &cls));
  // A second probe registers the class again: the first one cleaned up.
  EXPECT_EQ(ProbeOpenGlContext({{3, 2}}).has_value(), probe.has_value());
}

TEST(SystemInfoWinTest, WmiQueries) {
  if (!IsWmiAvailable())
    GTEST_SKIP() << "no WMI service";
  WmiValue name = WmiQueryFirstValue(L"SELECT Name FROM Win32_Processor", L"Name");
  ASSERT_TRUE(std::holds_alternative<std::wstring>(name));
  EXPECT_FALSE(std::get<std::wstring>(name).empty());
  // A number property is neither a text nor a boolean.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      WmiQueryFirstValue(L"SELECT NumberOfCores FROM Win32_Processor", L"NumberOfCores")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      WmiQueryFirstValue(L"SELECT Nothing FROM No_Such_Class", L"Nothing")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      WmiQueryFirstValue(L"SELECT Name FROM Win32_Processor", L"NoSuchProperty")));
  // Works on a thread that is already in the multithreaded apartment.
  std::thread([] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_TRUE(std::holds_alternative<std::wstring>(
        WmiQueryFirstValue(L"SELECT Name FROM Win32_Processor", L"Name")));
    CoUninitialize();
  }).join();
}

TEST(SystemInfoWinTest, AntivirusNamesAreNonEmptyTexts) {
  for (const std::string& name : GetAntivirusProductNames()) {
    EXPECT_FALSE(name.empty());
  }
}

TEST(SystemInfoWinTest, VtDriverThatCannotStartGivesNoAnswer) {
  EXPECT_FALSE(QueryVtDriverAnswer(L""));
  ScratchDir dir(L"vt");
  const std::wstring driver = dir.File(L"cpuinfo_signed.sys");
  std::ofstream(std::filesystem::path(driver)) << "not a driver";
  EXPECT_FALSE(QueryVtDriverAnswer(driver));
  // The service of the first question is gone: a second one can be made.
  EXPECT_FALSE(QueryVtDriverAnswer(driver));
}

TEST(SystemInfoWinTest, FileCreationTime) {
  ScratchDir dir(L"sysinfo");
  const std::wstring file = dir.File(L"made.txt");
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  std::ofstream(std::filesystem::path(file)) << "x";
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  auto created = GetFileCreationTime(file);
  ASSERT_TRUE(created);
  EXPECT_GE(*created, before - 2);
  EXPECT_LE(*created, after + 2);
  // A folder has one too; a missing path has none.
  EXPECT_TRUE(GetFileCreationTime(dir.path()));
  EXPECT_FALSE(GetFileCreationTime(dir.File(L"missing.txt")));
}

TEST(SystemInfoWinTest, RunCommandCaptureTakesBothStreams) {
  auto out = RunCommandCapture(L"cmd.exe /c \"echo to-out& echo to-err 1>&2\"");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("to-out"), std::string::npos);
  EXPECT_NE(out->find("to-err"), std::string::npos);
  // More than a pipe buffer: read while the process runs, nothing lost.
  out = RunCommandCapture(L"cmd.exe /c \"for /L %i in (1,1,1000) do @echo line-%i\"");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("line-1\r\n"), std::string::npos);
  EXPECT_NE(out->find("line-1000"), std::string::npos);
  EXPECT_GT(out->size(), 1000u * 8);
  EXPECT_FALSE(RunCommandCapture(L"no-such-program-here.exe"));
}

}  // namespace
}  // namespace platform
