/*
 * Finds out whether the processor supports virtualization, whether it is switched on and whether a
 * hypervisor runs, and passes the answers to the registry, to callers and to a status sink.
 * Support, hypervisor and board vendor are worked out once under g_cache's mutex; the driver
 * answer has its own mutex. RunEnvironmentProbe gathers the values in the background and stores
 * them, and the two text getters read them back from the registry. In the numeric answers -1 means
 * unknown, while -2 marks a value not yet asked for or not stored.
 */
#include "src/common/env/virtualization.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/device_id.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/probe_tasks.h"
#include "src/common/env/wmi.h"
#include "src/platform/paths.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace env {

namespace {

constexpr wchar_t kVtState[] = L"VtState";
constexpr wchar_t kHyperVState[] = L"HyperVState";
constexpr uint32_t kDriverOn = 0x2000;
constexpr uint32_t kDriverOff = 0x1000;

// Once-per-process answers; a mutex rather than std::call_once so tests can reset them.
struct Cache {
  // Held while an answer is computed, so concurrent callers wait instead of repeating a slow
  // query. It is not recursive: a Compute function must not call one of the cached getters.
  std::mutex mutex;
  std::optional<int> vt_support;
  std::optional<int> hypervisor;
  std::optional<std::string> board_vendor;
};
Cache g_cache;

std::mutex g_driver_mutex;  // held for the whole driver query
// -2 until the first query; afterwards 1 on, 0 off or -1 without a usable answer.
int g_driver_answer = -2;

std::mutex g_sink_mutex;
EnvStatusSink g_sink;

std::wstring RootKey() {
  return base::ProductLocations::Instance().root_key();
}

std::string VendorId() {
  platform::CpuidRegs r = platform::Cpuid(0);
  char id[12];
  // CPUID leaf 0 spells the vendor in EBX, EDX, ECX order.
  std::memcpy(id, &r.ebx, 4);
  std::memcpy(id + 4, &r.edx, 4);
  std::memcpy(id + 8, &r.ecx, 4);
  return std::string(id, 12);
}

// Intel reports VMX in leaf 1, ECX bit 5, and AMD reports SVM in leaf 0x80000001, ECX bit 2. Other
// vendors give -1, which callers keep apart from a plain "no".
int ComputeCpuVtSupport() {
  const std::string vendor = VendorId();
  if (vendor == "GenuineIntel")
    return (platform::Cpuid(1).ecx & (1u << 5)) ? 1 : 0;
  if (vendor == "AuthenticAMD")
    return (platform::Cpuid(0x80000001).ecx & (1u << 2)) ? 1 : 0;
  return -1;
}

int ComputeHypervisorPresent() {
  auto present =
      WmiQueryBool(L"SELECT HypervisorPresent FROM Win32_ComputerSystem", L"HypervisorPresent");
  if (!present)
    return -1;
  return *present ? 1 : 0;
}

std::string TextOfRegistry(const wchar_t* name) {
  int64_t v = base::ReadRegQword(base::Hive::kLocalMachine, RootKey(), name, -2);
  // Absent gives an empty text, but a stored -1 is shown as "-1".
  return v == -2 ? "" : std::to_string(v);
}

}  // namespace

int GetCpuVtSupport() {
  std::lock_guard<std::mutex> lock(g_cache.mutex);
  if (!g_cache.vt_support)
    g_cache.vt_support = ComputeCpuVtSupport();
  return *g_cache.vt_support;
}

int GetHypervisorPresent() {
  std::lock_guard<std::mutex> lock(g_cache.mutex);
  if (!g_cache.hypervisor)
    g_cache.hypervisor = ComputeHypervisorPresent();
  return *g_cache.hypervisor;
}

bool IsWindows7() {
  auto v = platform::GetWindowsVersion();
  // An unavailable version counts as not Windows 7, so callers take the path for newer systems.
  return v && v->major == 6 && v->minor == 1;
}

int GetVtState() {
  if (!IsWindows7()) {
    // A running hypervisor settles the matter without the processor or firmware checks. An unknown
    // answer (-1) falls through to them.
    if (GetHypervisorPresent() == 1)
      return 1;
    const int support = GetCpuVtSupport();
    if (support == -1)
      return -1;
    return support == 1 && platform::IsProcessorFeaturePresent(platform::kPfVirtFirmwareEnabled)
               ? 1
               : 0;
  }
  // Here an unknown vendor (-1) also ends as 0, and the driver is not asked.
  if (GetCpuVtSupport() != 1)
    return 0;
  return QueryVtByDriver();
}

int QueryVtByDriver() {
  std::lock_guard<std::mutex> lock(g_driver_mutex);
  if (g_driver_answer != -2)
    return g_driver_answer;
  // Set before the early returns, so a missing folder, file or device is remembered and not tried
  // again in this process.
  g_driver_answer = -1;
  const std::wstring folder =
      base::ProductLocations::Instance().GetVersionedFolder(base::kComponentStore);
  if (folder.empty())
    return -1;
  // The service can only start when the driver file is there; the device answer itself comes
  // from the processor's control registers.
  const std::wstring driver = platform::JoinWindowsPath(folder, L"cpuinfo_signed.sys");
  if (!platform::PathExists(driver))
    return -1;
  std::optional<uint32_t> word = platform::QueryVtDriverAnswer(driver);
  if (!word)
    return -1;  // device not opened: the registry is not written
  if (*word == kDriverOn)
    g_driver_answer = 1;
  if (*word == kDriverOff)
    g_driver_answer = 0;
  // A word that is neither constant leaves the answer at -1, and that is stored as well.
  StoreVtState(g_driver_answer);
  return g_driver_answer;
}

bool StoreVtState(int value) {
  return base::WriteRegQword(base::Hive::kLocalMachine, RootKey(), kVtState, value);
}

void RunEnvironmentProbe() {
  const auto start = std::chrono::steady_clock::now();
  // Delays the work by half a second on the probe thread; the thread that started the probe is not
  // held up.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
  GetDeviceId();  // cached early; the value is not needed here
  if (!IsWindows7()) {
    const int hypervisor = GetHypervisorPresent();
    // An unknown answer does not overwrite a HyperVState stored earlier.
    if (hypervisor != -1) {
      base::WriteRegQword(base::Hive::kLocalMachine, RootKey(), kHyperVState, hypervisor);
    }
    // Stays empty when there is no hypervisor answer of 1 and the vendor is unknown; VtState then
    // keeps its old value.
    std::optional<int> flag;
    if (hypervisor == 1) {
      flag = 1;
    } else if (const int support = GetCpuVtSupport(); support != -1) {
      flag = support == 1 && platform::IsProcessorFeaturePresent(platform::kPfVirtFirmwareEnabled)
                 ? 1
                 : 0;
    }
    if (flag)
      StoreVtState(*flag);
  }
  // Runs on Windows 7 too, where the registry steps above are skipped.
  GetGraphicInfoDetector().FetchOpenglInfo();
}

void StartEnvironmentProbeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { StartProbeTask(RunEnvironmentProbe); });
}

std::string CleanWmicManufacturer(std::string_view output) {
  // wmic writes UTF-16LE with a byte-order mark when its output is not a console.
  std::string decoded;
  if (output.size() >= 2 && output.substr(0, 2) == "\xFF\xFE") {
    // Skips the two mark bytes and drops an odd trailing byte, so only whole 16-bit units are
    // decoded. The result lives in `decoded` because `output` is merely a view of it.
    decoded = platform::WideToUtf8(platform::Utf16LeToWide(
        reinterpret_cast<const uint8_t*>(output.data()) + 2, (output.size() - 2) & ~size_t{1}));
    output = decoded;
  }
  std::string text;
  for (char c : output) {
    if (c != '\r' && c != '\n' && c != ' ')
      text += c;
  }
  static constexpr std::string_view kWord = "Manufacturer";
  // Removes the column header after the spaces are gone, and every further occurrence too:
  // "ManufacturerACMEBOARDCO." becomes "ACMEBOARDCO.".
  for (size_t pos; (pos = text.find(kWord)) != std::string::npos;)
    text.erase(pos, kWord.size());
  return text;
}

std::string GetBaseBoardVendor() {
  std::lock_guard<std::mutex> lock(g_cache.mutex);
  if (!g_cache.board_vendor) {
    g_cache.board_vendor =
        CleanWmicManufacturer(RunCommandCapture(L"wmic BaseBoard get Manufacturer"));
  }
  return *g_cache.board_vendor;
}

void SetEnvStatusSink(EnvStatusSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

EnvEventParams BuildEnvStatusParams(std::string_view source) {
  using platform::IsProcessorFeaturePresent;
  // vt_state is the bare firmware flag, not GetVtState, so it can be "0" while hyperv_state is
  // "1". The first call may run the WMI query and wmic.
  return {
      {"source", std::string(source)},
      {"hyperv_state", std::to_string(GetHypervisorPresent())},
      {"vt_state", IsProcessorFeaturePresent(platform::kPfVirtFirmwareEnabled) ? "1" : "0"},
      {"vt_support", std::to_string(GetCpuVtSupport())},
      {"ept_state",
       IsProcessorFeaturePresent(platform::kPfSecondLevelAddressTranslation) ? "1" : "0"},
      {"base_board_vendor", GetBaseBoardVendor()},
  };
}

void ReportEnvStatus(std::string_view source) {
  EnvStatusSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    // Copied so that the sink runs without the lock and may itself call SetEnvStatusSink.
    sink = g_sink;
  }
  // Leaves before the parameters are built, sparing the slow queries when nobody listens.
  if (!sink)
    return;
  sink("env_status", BuildEnvStatusParams(source));
}

std::string GetHypervEnableText() {
  return TextOfRegistry(kHyperVState);
}
std::string GetVtEnableText() {
  return TextOfRegistry(kVtState);
}

void ResetVirtualizationForTesting() {
  {
    std::lock_guard<std::mutex> lock(g_cache.mutex);
    g_cache.vt_support.reset();
    g_cache.hypervisor.reset();
    g_cache.board_vendor.reset();
  }
  // Taken only after the cache lock is released, so the two are never held together here.
  std::lock_guard<std::mutex> lock(g_driver_mutex);
  g_driver_answer = -2;
}

}  // namespace env
