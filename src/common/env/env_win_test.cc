// The environment probes on a real Windows machine (in the tests, a fresh Wine prefix): each
// value is compared with what the system says through another door.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <fstream>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/env/disk_checks.h"
#include "src/common/env/env_info.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/security_software.h"
#include "src/common/env/system_probes.h"
#include "src/common/env/testing/machine.h"
#include "src/common/env/virtualization.h"
#include "src/common/env/wmi.h"
#include "src/platform/paths.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace env {
namespace {

using testing::MachineTest;

// Reads a text value straight from the registry, as a second source for the display name. A
// missing value or one of another type gives an empty string.
std::wstring CurrentVersionText(const wchar_t* name) {
  wchar_t buf[256] = {};
  // RegGetValueW counts in bytes: 256 characters of two bytes are 512.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name,
                   RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return L"";
  }
  return buf;
}

// Unlike the registry call, this one takes the buffer size in characters. On failure the zeroed
// buffer yields an empty string.
std::wstring LocaleInfo(LCTYPE type) {
  wchar_t buf[260] = {};
  GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 260);
  return buf;
}

// The running system's version through RtlGetVersion (the probes use RtlGetNtVersionNumbers).
RTL_OSVERSIONINFOW OsVersion() {
  RTL_OSVERSIONINFOW v{};
  // The system call expects the structure's size to be filled in beforehand.
  v.dwOSVersionInfoSize = sizeof v;
  using Fn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  // Looked up at run time, since the function is exported by ntdll.dll; if the lookup fails, the
  // zeroed structure is returned.
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (fn)
    fn(&v);
  return v;
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(EnvWinTest, FreshMachineWithItsRealValues) {
  MachineTest machine;
  SetPharoxDeviceIdProvider([] { return std::string("00112233445566778899aabbccddeeff"); });
  const uint64_t free_before = GetBestDataDrive().free_bytes;
  EnvInfo info = CollectEnvInfo();
  const uint64_t free_after = GetBestDataDrive().free_bytes;
  EXPECT_EQ(EnvInfoToJson(info).size(), 28u);
  EXPECT_EQ(info.client_type, -1);
  EXPECT_EQ(info.cpu_core_number, static_cast<int>(std::thread::hardware_concurrency()));
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_GE(info.physical_memory, static_cast<int>(memory.ullTotalPhys >> 30));
  EXPECT_EQ(info.architecture, "x64");
  std::string brand;
  EXPECT_EQ(info.cpu_vendor, CpuVendorText(GetCpuInfo(&brand)));
  EXPECT_NE(info.cpu_vendor, "Unknown");
  EXPECT_EQ(info.cpu_model, brand);
  const RTL_OSVERSIONINFOW os = OsVersion();
  EXPECT_EQ(info.system_version, std::to_string(os.dwMajorVersion) + "." +
                                     std::to_string(os.dwMinorVersion) + "." +
                                     std::to_string(os.dwBuildNumber & 0xFFFF));
  const std::wstring language = LocaleInfo(LOCALE_SISO639LANGNAME);
  const std::wstring country = LocaleInfo(LOCALE_SISO3166CTRYNAME);
  ASSERT_FALSE(language.empty());
  EXPECT_EQ(info.locale, platform::WideToUtf8(language + L"-" + country));
  EXPECT_EQ(info.region, platform::ToUpperAscii(platform::WideToUtf8(country)));
  for (const std::string* v :
       {&info.nbox_version, &info.nimbrel_version, &info.image_version, &info.main_version}) {
    EXPECT_EQ(*v, "1.0.0.0");
  }
  EXPECT_EQ(info.media_channel, "2000");
  EXPECT_EQ(info.is_open_market, 0);
  EXPECT_EQ(info.is_auto_pre_download, 1);
  EXPECT_EQ(info.guid, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(info.zorvid, "");
  EXPECT_NE(info.vt_state, -2);
  EXPECT_NE(info.hyperv_state, -2);
  EXPECT_EQ(info.plv_open_time, 0u);
  // The install folder was made by the first collection.
  EXPECT_NEAR(static_cast<double>(info.plv_install_time), static_cast<double>(NowSeconds()), 60);
  // The best data drive's free space, which other programs move meanwhile (tests running beside
  // this one write and remove gigabytes): within what was read around the collection, give or
  // take a twentieth of it.
  const double low = static_cast<double>(std::min(free_before, free_after));
  const double high = static_cast<double>(std::max(free_before, free_after));
  EXPECT_GE(static_cast<double>(info.max_disk_size), low * 0.95);
  EXPECT_LE(static_cast<double>(info.max_disk_size), high * 1.05);
  GraphicInfo g = GetGraphicInfoDetector().Snapshot();
  EXPECT_TRUE(g.fetched);
  EXPECT_EQ(info.graphics_model, g.opengl_renderer);
  EXPECT_EQ(info.graphics_vendor, g.vendor_class);
}

// Rebuilds the expected name from the version numbers and the registry, for example "Microsoft
// Windows 10 64位 22H2".
TEST(EnvWinTest, DisplayNameFollowsTheVersion) {
  MachineTest machine;
  const RTL_OSVERSIONINFOW os = OsVersion();
  std::wstring family;
  // Windows 10 and 11 share major version 10, so the build decides: 19045 gives "10", 22631 gives
  // "11".
  if (os.dwMajorVersion == 10)
    family = (os.dwBuildNumber & 0xFFFF) < 22000 ? L"10" : L"11";
  else if (os.dwMajorVersion == 6 && os.dwMinorVersion == 1)
    family = L"7";
  else if (os.dwMajorVersion == 6 && os.dwMinorVersion == 2)
    family = L"8";
  else if (os.dwMajorVersion == 6 && os.dwMinorVersion == 3)
    family = L"8.1";
  // DisplayVersion is preferred; ReleaseId serves systems that lack it.
  std::wstring release = CurrentVersionText(L"DisplayVersion");
  if (release.empty())
    release = CurrentVersionText(L"ReleaseId");
  EXPECT_EQ(GetWindowsDisplayName(), L"Microsoft Windows " + family + L" 64位 " + release);
}

// Covers an answer of the right type, one of the wrong type and a class that does not exist; the
// last two must come back empty.
TEST(EnvWinTest, WmiQueriesReachTheService) {
  MachineTest machine;
  auto name = WmiQueryString(L"SELECT Name FROM Win32_Processor", L"Name");
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  // A text property is not a boolean, and the reverse.
  EXPECT_FALSE(WmiQueryBool(L"SELECT Name FROM Win32_Processor", L"Name"));
  EXPECT_FALSE(WmiQueryString(L"SELECT * FROM Win32_NoSuchClass", L"Name"));
  const int hv = GetHypervisorPresent();
  auto answer =
      WmiQueryBool(L"SELECT HypervisorPresent FROM Win32_ComputerSystem", L"HypervisorPresent");
  // The optional answer maps to three numbers: true is 1, false is 0 and no answer is -1.
  EXPECT_EQ(hv, answer ? (*answer ? 1 : 0) : -1);
}

// Derives the expected state from the CPU flags, the firmware flag and the hypervisor answer, then
// compares the numeric and the text forms. Windows 7 follows a path of its own.
TEST(EnvWinTest, VirtualisationStateOfThisMachine) {
  MachineTest machine;
  const RTL_OSVERSIONINFOW os = OsVersion();
  const bool windows7 = os.dwMajorVersion == 6 && os.dwMinorVersion == 1;
  EXPECT_EQ(IsWindows7(), windows7);
  const int support = GetCpuVtSupport();
  std::string brand;
  const int vendor = GetCpuInfo(&brand);
  if (vendor == 1) {
    // Bit 5 of ECX in CPUID leaf 1 is the VMX flag.
    EXPECT_EQ(support, static_cast<int>((platform::Cpuid(1).ecx >> 5) & 1));
  } else if (vendor == 2) {
    // Bit 2 of ECX in the extended leaf 0x80000001 is the SVM flag.
    EXPECT_EQ(support, static_cast<int>((platform::Cpuid(0x80000001).ecx >> 2) & 1));
  } else {
    // For other vendors support is undetermined, which is -1 and not 0.
    EXPECT_EQ(support, -1);
  }
  const int hv = GetHypervisorPresent();
  const bool firmware = IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) != FALSE;
  // Runs before the text getters are compared, so their results reflect a completed probe.
  RunEnvironmentProbe();
  if (windows7) {
    // The firmware answer would come from the product's driver, which is not installed here.
    EXPECT_EQ(GetVtState(), support == 1 ? -1 : 0);
    EXPECT_EQ(GetHypervEnableText(), "");
    EXPECT_EQ(GetVtEnableText(), "");
  } else {
    // The order matters. A running hypervisor gives 1 whatever the CPU flags say, then unknown
    // support gives -1, and only then does firmware decide: with hv 0, support 1 and firmware off
    // the result is 0.
    const int want = hv == 1 ? 1 : support == -1 ? -1 : (support == 1 && firmware) ? 1 : 0;
    EXPECT_EQ(GetVtState(), want);
    EXPECT_EQ(GetHypervEnableText(), hv == -1 ? "" : std::to_string(hv));
    // Undetermined becomes an empty text, not "-1".
    EXPECT_EQ(GetVtEnableText(), support == -1 && hv != 1 ? "" : std::to_string(want));
  }
}

// Places a file with the driver's name but no valid content, so that the query finds something it
// cannot start.
TEST(EnvWinTest, DriverThatCannotStartGivesUndeterminedAndNoWrite) {
  MachineTest machine;
  const std::wstring folder =
      base::ProductLocations::Instance().GetVersionedFolder(base::kComponentStore);
  ASSERT_FALSE(folder.empty());
  platform::CreateDirectoryTree(folder);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // query looks at it.
  std::ofstream(std::filesystem::path(platform::JoinWindowsPath(folder, L"cpuinfo_signed.sys")))
      << "not a driver";
  EXPECT_EQ(QueryVtByDriver(), -1);
  EXPECT_EQ(QueryVtByDriver(), -1);  // asked once per process
  // An empty text shows that the undetermined result was not recorded as a real one.
  EXPECT_EQ(GetVtEnableText(), "");
}

// Compares two routes to the same fact: the wmic command's cleaned output and a direct WMI query.
TEST(EnvWinTest, BoardVendorThroughWmic) {
  MachineTest machine;
  const std::string output = RunCommandCapture(L"wmic BaseBoard get Manufacturer");
  ASSERT_FALSE(output.empty());
  // The same board WMI names, blanks removed.
  auto wmi = WmiQueryString(L"SELECT Manufacturer FROM Win32_BaseBoard", L"Manufacturer");
  ASSERT_TRUE(wmi);
  std::string want;
  // The cleaned wmic text has no blanks, so they are taken out here as well: "Some Board Inc."
  // becomes "SomeBoardInc.".
  for (char c : platform::WideToUtf8(*wmi)) {
    if (c != ' ')
      want += c;
  }
  EXPECT_EQ(GetBaseBoardVendor(), want);
  EXPECT_EQ(CleanWmicManufacturer(output), want);
  // A command that cannot be run gives empty output.
  EXPECT_EQ(RunCommandCapture(L"no-such-tool-anywhere.exe"), "");
}

// The code depends on the antivirus products installed, so the expected value is computed from the
// same list of names and not fixed in the test.
TEST(EnvWinTest, SecurityCodeOfThisMachine) {
  MachineTest machine;
  const std::vector<std::string> names = EnumerateAntivirusNames();
  // Must run before the registry is read, since it writes the value checked next.
  ComputeSecuritySoftwareType();
  const std::wstring root = base::ProductLocations::Instance().root_key();
  // The default of -1 is what a missing value would give.
  EXPECT_EQ(base::ReadRegQword(base::Hive::kLocalMachine, root, L"SecuritySoftwareType", -1),
            ComputeSecurityCode(names));
  EXPECT_EQ(GetSecuritySoftwareType(), ComputeSecurityCode(names));
}

// Rechecks each condition for a data drive on the chosen letter, partly through direct Windows
// calls.
TEST(EnvWinTest, DataDriveOfThisMachine) {
  MachineTest machine;
  BestDrive best = GetBestDataDrive();
  // Zero bytes is the answer when no drive qualifies; then only the fallback letter can be
  // checked.
  if (best.free_bytes == 0) {
    EXPECT_EQ(best.letter, L'C');
    return;
  }
  EXPECT_TRUE(IsNtfsOrRefs(best.letter));
  EXPECT_FALSE(IsUsbVolume(best.letter));
  EXPECT_TRUE(IsDriveWritable(best.letter));
  const std::wstring root = std::wstring(1, best.letter) + L":\\";
  EXPECT_EQ(GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_FIXED));
  ULARGE_INTEGER free{};
  // The first output is the number of bytes available to the caller, compared here with a
  // tolerance of 1e9.
  ASSERT_TRUE(GetDiskFreeSpaceExW(root.c_str(), &free, nullptr, nullptr));
  EXPECT_NEAR(static_cast<double>(best.free_bytes), static_cast<double>(free.QuadPart), 1e9);
  // The writability test leaves nothing behind.
  EXPECT_EQ(GetFileAttributesW((root + L"nimbrel_temp.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(IsNtfsOrRefs(L'1'));
}

TEST(EnvWinTest, GraphicsFetchOnThisMachine) {
  MachineTest machine;
  GraphicInfoDetector& d = GetGraphicInfoDetector();
  // Snapshot does not promise finished data by itself, so the wait comes first.
  d.WaitGraphicsFetched();
  GraphicInfo g = d.Snapshot();
  EXPECT_TRUE(g.fetched);
  // The class must follow from the same vendor and renderer texts, also when they are empty
  // because no context could be made.
  EXPECT_EQ(g.vendor_class, ClassifyGraphicsVendor(g.opengl_vendor, g.opengl_renderer));
  // The refresh time is written whether or not a context could be made.
  const std::wstring duration = base::ProductLocations::Instance().root_key() + L"\\Duration";
  // The stored time is in milliseconds, hence the factor 1000; 60000 allows one minute. The
  // default 0 would fall far outside that range.
  EXPECT_NEAR(static_cast<double>(
                  base::ReadRegQword(base::Hive::kCurrentUser, duration, L"FetchOpenglInfo", 0)),
              static_cast<double>(NowSeconds()) * 1000, 60000);
  for (const DisplayDevice& dev : EnumerateDisplayDevices()) {
    // The number of devices varies by machine, so only the form is checked: a code from 0 to 4 and
    // an id that is empty or four characters long.
    EXPECT_TRUE(dev.vendor_code >= 0 && dev.vendor_code <= 4);
    EXPECT_TRUE(dev.device_id.empty() || dev.device_id.size() == 4);
  }
}

}  // namespace
}  // namespace env
