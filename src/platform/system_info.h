#pragma once
// System facts: what Windows would report about the machine. Real where Linux knows it (CPUID,
// /proc, /sys, the locale variables, X11, EGL); the rest comes from <prefix>/system.json, which
// tests also use to describe other machines. A fact that cannot be had gives its neutral value.
// The Windows build asks the real API for every fact (system_info_win.cc); there is no
// system.json there.
//
// system.json (every key optional):
//   "windows_version": "10.0.19045" ("" = version function missing)
//   "architecture": "x64" | "x86" | "ARM" | "ARM64" | "IA64" | a PROCESSOR_ARCHITECTURE number
//   "cpu": {"vendor": "GenuineIntel", "brand": "...", "max_leaf": 22, "vmx": true, "svm": false,
//           "hypervisor": false, "avx": true, "avx2": true, "aes": true, "movbe": true}
//   "installed_memory_kb": 16777216 (0 = the installed-memory query fails)
//   "total_memory_bytes": ..., "available_memory_bytes": ...
//   "processor_features": {"20": true, "21": false}
//   "locale": "zh-CN"
//   "screen": {"width": 1920, "height": 1080, "width_mm": 527, "height_mm": 296, "dpi": 96}
//             (null = no screen)
//   "power": {"ac_line_status": 1, "battery": true}
//   "dmi": {"board_vendor": "...", "board_name": "...", "sys_vendor": "...", "product_name": "..."}
//   "opengl": {"vendor": "...", "renderer": "...", "version": "...", "core": ["3.3", "3.2"]}
//             (null = no context can be made)
//   "antivirus": ["display name", ...]
//   "wmi": false (the WMI service cannot be reached)
//   "vt_driver_answer": 8192 (the firmware answer word; absent = read the MSRs)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// ---- processor ----
struct CpuidRegs {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};
// __cpuidex. All zeros on hosts without CPUID; system.json "cpu" patches the fields it names.
CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf = 0);

// IsProcessorFeaturePresent for PF_SECOND_LEVEL_ADDRESS_TRANSLATION (20) and
// PF_VIRT_FIRMWARE_ENABLED (21): EPT/NPT and VMX/SVM as the kernel reports them. Others: false.
inline constexpr int kPfSecondLevelAddressTranslation = 20;
inline constexpr int kPfVirtFirmwareEnabled = 21;
bool IsProcessorFeaturePresent(int feature);

// GetNativeSystemInfo's wProcessorArchitecture: 0 x86, 5 ARM, 6 IA64, 9 x64, 12 ARM64,
// 0xFFFF unknown.
uint16_t GetNativeProcessorArchitecture();

// Logical processors that are online (GetActiveProcessorCount over all groups).
uint32_t GetActiveProcessorCount();

// ---- memory ----
// GetPhysicallyInstalledSystemMemory: the SMBIOS memory devices in KiB; nullopt when the table
// cannot be read (it needs root) or lists nothing.
std::optional<uint64_t> GetPhysicallyInstalledMemoryKb();
struct MemoryStatus {
  uint64_t total_phys = 0;
  uint64_t avail_phys = 0;
};
// GlobalMemoryStatusEx; nullopt when /proc/meminfo and sysinfo both fail.
std::optional<MemoryStatus> GetMemoryStatus();

// ---- operating system ----
struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};
// RtlGetNtVersionNumbers of the personality; nullopt when "missing".
std::optional<WindowsVersion> GetWindowsVersion();

// GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME / LOCALE_SISO3166CTRYNAME) from
// LC_ALL, else LC_MESSAGES, else LANG ("zh_CN.UTF-8" -> "zh", "CN"); nullopt when the part is
// missing or the locale is C/POSIX.
std::optional<std::wstring> GetLocaleLanguage();
std::optional<std::wstring> GetLocaleCountry();

// ---- screen ----
struct ScreenInfo {
  int width = 0;  // pixels
  int height = 0;
  int width_mm = 0;   // HORZSIZE
  int height_mm = 0;  // VERTSIZE
  int dpi = 96;       // LOGPIXELSX
};
// The default screen of the X display named by DISPLAY (libX11 loaded at run time); nullopt
// without a display.
std::optional<ScreenInfo> GetScreenInfo();

// ---- power ----
struct PowerStatus {
  uint8_t ac_line_status = 255;  // 0 offline, 1 online, 255 unknown
  bool has_battery = false;
};
PowerStatus GetSystemPowerStatus();

// ---- firmware tables (/sys/class/dmi/id) ----
struct DmiInfo {
  std::string board_vendor;
  std::string board_name;
  std::string sys_vendor;
  std::string product_name;
};
DmiInfo GetDmiInfo();

// ---- network adapters (/sys/class/net) ----
struct NetworkAdapter {
  std::string name;              // interface name
  std::vector<uint8_t> address;  // hardware address (6 bytes for Ethernet and Wi-Fi)
  uint32_t if_type = 1;          // IF_TYPE: 6 Ethernet, 71 IEEE 802.11, 24 loopback, 1 other
  bool physical = false;         // backed by a device (not virtual)
  bool pci = false;              // the device sits on the PCI bus
};
std::vector<NetworkAdapter> GetNetworkAdapters();

// ---- disks (/sys/block) ----
struct DiskIdentity {
  std::string device;  // "sda", "nvme0n1"
  std::string serial;
  std::string model;
  std::string firmware;
};
// Whole disks with at least a serial or a model, in device name order.
std::vector<DiskIdentity> GetDiskIdentities();

// ---- display adapters (/sys/bus/pci) ----
struct DisplayAdapter {
  std::wstring hardware_id;  // "PCI\VEN_8086&DEV_3E9B&SUBSYS_..."
  // The card's name from the PCI id database ("Intel Corporation CoffeeLake-H GT2 [UHD Graphics
  // 630]"), else its DRM driver's description, else the kernel driver's name; empty when unknown.
  std::wstring description;
  std::wstring driver_version;  // the kernel module's version, when it has one
  std::wstring driver_date;     // the DRM driver's date as Windows writes it ("11-3-2020")
};
// The machine's, or "display_adapters" of system.json: [{"hardware_id", "description",
// "driver_version", "driver_date"}]. "pci_devices_directory" there stands for /sys/bus/pci/devices.
std::vector<DisplayAdapter> EnumerateDisplayAdapters();

// ---- OpenGL ----
struct OpenGlProbe {
  std::string vendor;    // GL_VENDOR of a legacy (compatibility) context
  std::string renderer;  // GL_RENDERER
  std::string version;   // GL_VERSION
  // The first of `versions` for which a core-profile context could be created.
  std::optional<std::pair<int, int>> core_version;
};
// A hidden context through EGL (surfaceless Mesa or the default display); nullopt when no
// context can be made. libEGL is loaded at run time, so machines without it simply fail.
std::optional<OpenGlProbe> ProbeOpenGlContext(const std::vector<std::pair<int, int>>& versions);

// ---- WMI ----
// Whether WMI queries can be made at all (system.json "wmi", default true).
bool IsWmiAvailable();

// A WQL query in ROOT\CIMV2: the named property of the first object returned, when it is a text
// (BSTR) or a boolean; std::monostate when the query, the object or the property fails or has
// another type. Here the personality answers "SELECT <props|*> FROM <Class>" for the classes it
// knows: Win32_ComputerSystem.HypervisorPresent (CPUID), Win32_Processor.Name (the brand,
// trimmed), Win32_BaseBoard.Manufacturer/Product (DMI; no object without a firmware table).
using WmiValue = std::variant<std::monostate, std::wstring, bool>;
WmiValue WmiQueryFirstValue(std::wstring_view query, std::wstring_view property);

// ---- security center ----
// Display names of registered antivirus products. Linux has no security center: only
// system.json names them.
std::vector<std::string> GetAntivirusProductNames();

// ---- firmware virtualisation answer ----
// What the product's VT driver answers: 0x2000 on, 0x1000 off, from IA32_FEATURE_CONTROL (Intel)
// or VM_CR (AMD) through /dev/cpu/0/msr; nullopt when the device cannot be opened (no root).
// On Windows the driver file is installed as the kernel service "GET_VT" for the one question
// and removed again on every path; nullopt when it cannot be installed, started or opened.
std::optional<uint32_t> QueryVtDriverAnswer(std::wstring_view driver_path);

// ---- files ----
// Creation time of a file or folder (Windows path) in Unix seconds: the birth time where the file
// system keeps one, else the oldest of the change and modification times; nullopt when the path
// cannot be read.
std::optional<int64_t> GetFileCreationTime(std::wstring_view windows_path);

// ---- commands ----
// Runs a Windows command line hidden, standard output and error into one pipe, and returns what
// it wrote; nullopt when the pipe or the process cannot be made. "wmic" is answered by an
// equivalent host command that prints the same lines as the real tool for the queries the
// personality knows (BaseBoard Manufacturer/Product).
std::optional<std::string> RunCommandCapture(std::wstring_view command_line);

}  // namespace platform
