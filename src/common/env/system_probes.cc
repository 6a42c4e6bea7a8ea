/*
 * Answers questions about the machine and the installed product by asking the platform layer,
 * CPUID and the registry, and turns the answers into the numbers and texts that callers report.
 * When a source gives nothing, a fixed fallback such as an empty string, 0, "-1" or DEFAULT_VALUE
 * is returned. Most functions ask again on each call; the instruction-set text is kept after its
 * first use. The only other shared state is the host name override, guarded by g_host_mutex, which
 * HostIsStore also sees through HostProgramName.
 */
#include "src/common/env/system_probes.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace env {

namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kDefaultValue[] = L"DEFAULT_VALUE";

std::mutex g_host_mutex;
std::wstring g_host_name_for_testing;

const char* ArchitectureText(uint16_t code) {
  switch (code) {
    case 0:
      return "x86";
    case 5:
      return "ARM";
    case 6:
      return "IA64";
    case 9:
      return "x64";
    case 12:
      return "ARM64";
    default:
      return "Unknown";
  }
}

}  // namespace

std::string GetSystemVersion() {
  auto v = platform::GetWindowsVersion();
  if (!v)
    return "";
  // Only the low 16 bits of the build count: a reported 86000 becomes 20464.
  return fmt::format("{}.{}.{}", v->major, v->minor, v->build & 0xFFFF);
}

std::wstring GetWindowsDisplayName() {
  // Without a version the zero-filled default matches no branch below, so the name stays empty and
  // the text keeps two adjacent spaces.
  platform::WindowsVersion v = platform::GetWindowsVersion().value_or(platform::WindowsVersion{});
  const uint32_t build = v.build & 0xFFFF;
  std::wstring name;
  if (v.major == 10) {
    // Windows 10 and 11 both report major version 10, so the build tells them apart: 19045 gives
    // 10, 22631 gives 11.
    name = build < 22000 ? L"10" : L"11";
  } else if (v.major == 6) {
    if (v.minor == 3)
      name = L"8.1";
    if (v.minor == 2)
      name = L"8";
    if (v.minor == 1)
      name = L"7";
  }
  std::wstring text = L"Microsoft Windows " + name;
  const uint16_t arch = platform::GetNativeProcessorArchitecture();
  // Other architectures, such as ARM64 (12), get no bitness suffix.
  if (arch == 9)
    text += L" 64位";
  if (arch == 0)
    text += L" 32位";
  std::wstring release =
      base::ReadRegText(base::Hive::kLocalMachine, kCurrentVersionKey, L"DisplayVersion", L"");
  // An empty DisplayVersion counts as missing too. With neither value present the result ends in a
  // space.
  if (release.empty()) {
    release = base::ReadRegText(base::Hive::kLocalMachine, kCurrentVersionKey, L"ReleaseId", L"");
  }
  return text + L" " + release;
}

int GetCpuInfo(std::string* brand) {
  char buffer[48] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    // Each of the three leaves carries 16 characters of the brand in EAX, EBX, ECX, EDX order; i =
    // 1 fills bytes 16 to 31.
    platform::CpuidRegs r = platform::Cpuid(0x80000002 + i);
    std::memcpy(buffer + 16 * i, &r.eax, 4);
    std::memcpy(buffer + 16 * i + 4, &r.ebx, 4);
    std::memcpy(buffer + 16 * i + 8, &r.ecx, 4);
    std::memcpy(buffer + 16 * i + 12, &r.edx, 4);
  }
  if (brand) {
    brand->clear();
    // A brand may fill all 48 bytes without a terminator, so the length is bounded by the buffer.
    if (buffer[0] != 0)
      brand->assign(buffer, strnlen(buffer, sizeof buffer));
  }
  platform::CpuidRegs leaf0 = platform::Cpuid(0);
  // With no leaf above 0 the vendor index is 0, although *brand has already been set.
  if (leaf0.eax < 1)
    return 0;
  char vendor[12];
  // The vendor text is spread over EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel".
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  const std::string_view id(vendor, 12);
  if (id == "GenuineIntel")
    return 1;
  if (id == "AuthenticAMD")
    return 2;
  return 3;
}

std::string CpuVendorText(int index) {
  static const char* const kVendors[] = {"Unknown", "Intel", "AMD", "Other"};
  return index >= 0 && index < 4 ? kVendors[index] : kVendors[0];
}

std::string GetArchitecture() {
  return ArchitectureText(platform::GetNativeProcessorArchitecture());
}

int GetPhysicalMemoryGb() {
  if (auto kb = platform::GetPhysicallyInstalledMemoryKb(); kb && *kb != 0) {
    // KiB to GiB, rounding down: 16778216 >> 20 is 16.
    return static_cast<int>(*kb >> 20);
  }
  auto status = platform::GetMemoryStatus();
  if (!status)
    return 0;
  constexpr uint64_t kGiB = 1ull << 30;
  // Rounds up, because the total can fall slightly short of the installed size: 16 GiB less 5 MiB
  // still gives 16.
  return static_cast<int>((status->total_phys + kGiB - 1) / kGiB);
}

std::wstring GetLocaleText() {
  return platform::GetLocaleLanguage().value_or(kDefaultValue) + L"-" +
         platform::GetLocaleCountry().value_or(kDefaultValue);
}

std::wstring GetCountryCode() {
  return platform::GetLocaleCountry().value_or(kDefaultValue);
}

uint32_t IsProcessRunning(std::wstring_view exe_name) {
  std::vector<platform::ProcessEntry> snapshot = platform::SnapshotProcesses();
  for (size_t i = 1; i < snapshot.size(); ++i) {
    if (platform::EqualsIgnoreCase(snapshot[i].exe_name, exe_name)) {
      return static_cast<uint32_t>(snapshot[i].pid);
    }
  }
  return 0;
}

uint64_t GetPlvInstallTime() {
  const std::wstring path = base::ProductLocations::Instance().GetInstallPath();
  if (path.empty())
    return 0;
  auto created = platform::GetFileCreationTime(path);
  // Zero or negative times become 0 before the cast, which would turn a negative one into a huge
  // number.
  return created && *created > 0 ? static_cast<uint64_t>(*created) : 0;
}

std::string GetMediaChannelText() {
  return std::to_string(base::ProductLocations::Instance().GetChannelId());
}

std::string GetExperimentIdText() {
  return platform::WideToUtf8(base::ReadRegText(base::Hive::kLocalMachine,
                                                base::ProductLocations::Instance().root_key(),
                                                L"ExperimentId", L"0"));
}

std::string GetScreenInch() {
  auto screen = platform::GetScreenInfo();
  if (!screen)
    return "-1";
  // Diagonal by Pythagoras: 527 x 296 mm gives about 604.4 mm, and divided by 25.4 that is "23.8".
  const double mm = std::sqrt(static_cast<double>(screen->width_mm) * screen->width_mm +
                              static_cast<double>(screen->height_mm) * screen->height_mm);
  return fmt::format("{:.1f}", mm / 25.4);
}

int ComputeCpuSpecialInstruction() {
  const platform::CpuidRegs leaf1 = platform::Cpuid(1);
  const platform::CpuidRegs leaf7 = platform::Cpuid(7, 0);
  // Each feature owns one decimal digit, so AVX and AES without the other two give 101.
  int sum = 0;
  if (leaf1.ecx & (1u << 28))
    sum += 1;  // AVX
  if (leaf7.ebx & (1u << 5))
    sum += 10;  // AVX2
  if (leaf1.ecx & (1u << 25))
    sum += 100;  // AES
  if (leaf1.ecx & (1u << 22))
    sum += 1000;  // MOVBE
  return sum;
}

std::string GetCpuSpecialInstruction() {
  // Initialized once, even with concurrent first calls; later changes show only through
  // ComputeCpuSpecialInstruction.
  static const std::string kValue = std::to_string(ComputeCpuSpecialInstruction());
  return kValue;
}

std::wstring HostProgramName() {
  {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    if (!g_host_name_for_testing.empty())
      return g_host_name_for_testing;
  }
  return platform::WindowsBaseName(platform::GetModuleFileNameW());
}

bool HostIsStore() {
  return HostProgramName().find(L"NimbrelStore") != std::wstring::npos;
}

void SetHostProgramNameForTesting(std::wstring name) {
  std::lock_guard<std::mutex> lock(g_host_mutex);
  g_host_name_for_testing = std::move(name);
}

}  // namespace env
