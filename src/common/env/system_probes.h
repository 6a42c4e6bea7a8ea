#pragma once
// Machine probes shared by "env_info", the reporting client's common parameters, the diagnosis
// text and the feedback page. Probes never fail outward: they give their neutral value.
#include <cstdint>
#include <string>
#include <string_view>

namespace env {

// "10.0.22631"; empty when the version function is unavailable.
std::string GetSystemVersion();
// L"Microsoft Windows 11 64位 23H2".
std::wstring GetWindowsDisplayName();

// Vendor index 0 "Unknown", 1 "Intel", 2 "AMD", 3 "Other"; the brand string (untrimmed) goes to
// *brand, empty when the processor has none.
int GetCpuInfo(std::string* brand);
// Text of a vendor index ("Unknown" for anything out of range).
std::string CpuVendorText(int index);
// "x86", "ARM", "IA64", "x64", "ARM64" or "Unknown".
std::string GetArchitecture();
// Installed memory in whole GiB (installed-memory query, else total memory rounded up).
int GetPhysicalMemoryGb();

// L"zh-CN" and L"CN"; a part that cannot be read is "DEFAULT_VALUE".
std::wstring GetLocaleText();
std::wstring GetCountryCode();

// Process id of the first running process (after the snapshot's first entry) whose executable
// name equals exe_name ignoring case; 0 when none.
uint32_t IsProcessRunning(std::wstring_view exe_name);

// Creation time of the product's install folder in Unix seconds; 0 when unreadable.
uint64_t GetPlvInstallTime();

// Common-parameter values.
std::string GetMediaChannelText();       // "media_channel"
std::string GetExperimentIdText();       // "exp_id": REG_SZ "ExperimentId", default "0"
std::string GetScreenInch();             // "screen_inch": "{:.1f}", "-1" without a screen
std::string GetCpuSpecialInstruction();  // "cpu_special_instruction", computed once
int ComputeCpuSpecialInstruction();      // the same sum, uncached

// File name of the hosting program ("NimbrelInstaller.exe"); tests may replace it.
std::wstring HostProgramName();
bool HostIsStore();                                    // the name contains "NimbrelStore"
void SetHostProgramNameForTesting(std::wstring name);  // empty: the real name again

}  // namespace env
