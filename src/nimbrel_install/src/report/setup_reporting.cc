/*
 * Assembles what accompanies the installer's events and starts the client that uploads them.
 * Values fixed for the run are collected into a map of strings, while values that can change are
 * given as getters the client calls later. Most getters go through a one-second cache, and the
 * graphics ones read the detector's current record instead. SetupReporting ties the parts
 * together: sinks and the drop hook go in first, then the client is initialised, then parameters
 * and getters are handed over, and the background probe starts last.
 */
#include "src/nimbrel_install/src/report/setup_reporting.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "pharox_sdk/src/report/pharox_client.h"
#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "pharox_sdk/src/report/utils/pharoxutils.h"
#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/device_id.h"
#include "src/common/env/disk_checks.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/security_software.h"
#include "src/common/env/system_probes.h"
#include "src/common/env/virtualization.h"
#include "src/common/net/cgi_monitor.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/platform/registry.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

using base::ProductLocations;
using platform::Hive;

constexpr wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr char kDefaultValue[] = "DEFAULT_VALUE";
constexpr char kZeroSessionId[] = "00000000-0000-0000-0000-000000000000";
constexpr auto kGetterRefresh = std::chrono::seconds(1);

// A missing value comes back as empty text, so the caller can't tell it from a value that is
// stored empty.
std::string RegText(Hive hive, const std::wstring& key, const wchar_t* name) {
  return platform::WideToUtf8(base::ReadRegText(hive, key, name, L""));
}

// A REG_DWORD value; nullopt-like `fallback` when missing or of another type.
int64_t RegDword(Hive hive, const std::wstring& key, const wchar_t* name, int64_t fallback) {
  platform::RegValue value;
  // The size test also protects the four byte reads below, since a value can be labelled REG_DWORD
  // and still hold fewer bytes.
  if (platform::RegQueryValue(hive, key, name, &value) != platform::kRegOk ||
      value.type != platform::kRegDword || value.data.size() != 4) {
    return fallback;
  }
  // Bytes are stored lowest first, so 01 02 00 00 gives 0x0201 = 513. The top byte is made
  // unsigned before the shift because a byte of 0x80 or more would not fit a signed int. Going
  // through uint32_t keeps the result non-negative: FF FF FF FF reads as 4294967295, which stays
  // distinct from a fallback of -1.
  return static_cast<uint32_t>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                               (static_cast<uint32_t>(value.data[3]) << 24));
}

std::string ComponentVersion(int32_t type) {
  return platform::WideToUtf8(ProductLocations::Instance().GetComponentVersion(type));
}

// The stored scale is passed on exactly as written. Without one, the scale is the screen's DPI
// divided by 96 with six decimals: 120 DPI gives "1.250000", and an unreadable screen counts as 96
// and gives "1.000000".
std::string DpiText() {
  const std::wstring key = ProductLocations::Instance().GetRegistryKey(base::kComponentStore);
  std::string dpi = RegText(Hive::kCurrentUser, key, L"CurrentDpi");
  if (!dpi.empty())
    return dpi;
  const auto screen = platform::GetScreenInfo();
  return fmt::format("{:.6f}", (screen ? screen->dpi : 96) / 96.0);
}

std::string ResolutionText() {
  const auto screen = platform::GetScreenInfo();
  return screen ? fmt::format("{}x{}", screen->width, screen->height) : "0x0";
}

// Whole megabytes, rounded down. If the memory status can't be read the text is kDefaultValue,
// which has no "MB" suffix.
std::string MemoryAvailText() {
  const auto status = platform::GetMemoryStatus();
  if (!status)
    return kDefaultValue;
  return fmt::format("{}MB", status->avail_phys / (1024 * 1024));
}

// Reports -1 when the setting is absent or is not a REG_DWORD, so "not set" differs from a stored
// 0.
std::string TrayModeText() {
  const std::wstring key = ProductLocations::Instance().GetRegistryKey(base::kComponentStore);
  return std::to_string(RegDword(Hive::kCurrentUser, key, L"is_system_tray_mode", -1));
}

// Registry-backed and screen values change rarely (an install writes a version once), yet reading
// them for every event would cost the reporting thread about a millisecond: each is read again at
// most once a second.
pharox::CommonParamGetter Refreshed(std::function<std::string()> read) {
  // Lives on the heap behind a shared_ptr because a std::function must be copyable and a mutex is
  // not. Copies of one getter therefore share one cached value, while a second call of Refreshed
  // starts with an empty cache.
  struct Cache {
    std::mutex mutex;
    std::string value;
    std::chrono::steady_clock::time_point read_at;
    bool valid = false;
  };
  auto cache = std::make_shared<Cache>();
  return [cache, read = std::move(read)] {
    // Held during the read as well, so threads asking at the same moment wait for one read instead
    // of each starting their own.
    std::lock_guard<std::mutex> lock(cache->mutex);
    const auto now = std::chrono::steady_clock::now();
    // The first call reads because valid is still false. After a read at 0 s, a call at 0.9 s gets
    // the cached text and one at 1.0 s reads again. The steady clock keeps this right when the
    // system time is changed.
    if (!cache->valid || now - cache->read_at >= kGetterRefresh) {
      // The time and the flag are updated only after read() returns, so a read that throws leaves
      // the cache due and the next call tries again.
      cache->value = read();
      cache->read_at = now;
      cache->valid = true;
    }
    return cache->value;
  };
}

// The graphics parameters read the record each time, without waiting for a fetch.
pharox::CommonParamGetter Graphics(std::string env::GraphicInfo::*field) {
  // The lambda returns a std::string by value, so the text is copied out before a temporary
  // snapshot goes away.
  return [field] { return env::GetGraphicInfoDetector().Snapshot().*field; };
}

// Lets the env and net libraries report without depending on the installer's reporter: they call
// the function plugged in here. The event name and parameters are copied into owning types before
// they reach EventReporter.
void PlugSinks() {
  env::SetPharoxDeviceIdProvider([] { return pharox::PharoxClient::PharoxDeviceId(); });
  env::SetEnvStatusSink([](std::string_view event, const env::EnvEventParams& params) {
    EventReporter::ReportWithoutCommonFields(std::string(event),
                                             EventParams(params.begin(), params.end()));
  });
  net::SetMonitorSink([](std::string_view event, const net::MonitorParams& params) {
    EventReporter::ReportWithoutCommonFields(std::string(event),
                                             EventParams(params.begin(), params.end()));
  });
}

}  // namespace

pharox::PharoxConfig BuildReportingConfig() {
  const ProductLocations& locations = ProductLocations::Instance();
  pharox::PharoxConfig config;
  config.app_key = base::GetDeployment().app_key;
  config.transport_type = pharox::kTransportTcp;
  // Only a stored 1 turns debug on. A missing value falls back to 0, and other numbers such as 2
  // leave it off.
  config.debug =
      RegDword(Hive::kLocalMachine, locations.root_key(), L"DEV_enable_pharox_debug", 0) == 1;
  config.db_path = platform::WideToUtf8(locations.GetUserFolder(base::kUserDb));
  config.enable_storage = 1;
  config.stop_wait_ms = 1000;
  return config;
}

// Not cached here: another call queries the system again and makes a new session id, so the result
// has to be built once and kept for the id to stay the same within a run.
std::map<std::string, std::string> BuildStaticCommonParams() {
  const ProductLocations& locations = ProductLocations::Instance();
  std::string cpu_model;
  // Fills cpu_model as a side effect, so it has to run before the map below copies that string.
  const std::string cpu_vendor = env::CpuVendorText(env::GetCpuInfo(&cpu_model));
  // A count of 0 means the query gave nothing, and the standard library's count is used instead.
  // That one may also be 0 when it is unknown.
  uint32_t logical = platform::GetActiveProcessorCount();
  if (logical == 0)
    logical = std::thread::hardware_concurrency();
  const platform::PowerStatus power = platform::GetSystemPowerStatus();
  std::string session_id = pharox::NewGuidText();
  if (session_id.empty())
    session_id = kZeroSessionId;
  return {
      {"architecture", env::GetArchitecture()},
      {"biz_id", "Nimbrel"},
      {"cpu_core_number", std::to_string(std::thread::hardware_concurrency())},
      {"logic_cpu_core_number", std::to_string(logical)},
      {"windows_manufacturer", RegText(Hive::kLocalMachine, kBiosKey, L"SystemManufacturer")},
      {"guid", pharox::PharoxClient::PharoxDeviceId()},
      {"locale", platform::WideToUtf8(env::GetLocaleText())},
      {"system_version", env::GetSystemVersion()},
      {"physical_memory", std::to_string(env::GetPhysicalMemoryGb())},
      {"cpu_vendor", cpu_vendor},
      {"cpu_model", cpu_model},
      {"system_type", "windows"},
      {"session_id", session_id},
      {"install_source", RegText(Hive::kLocalMachine, locations.root_key(), L"InstallSource")},
      {"laptop", power.has_battery ? "1" : "0"},
      {"ac_status", std::to_string(power.ac_line_status)},
      {"power_strategy", "0"},
      {"opengl_demo_enable", std::to_string(env::GetOpenGlDemoResult())},
  };
}

// Building the map runs none of the cached or graphics readers; values are fetched when a getter
// is called. A new map also comes with new caches, so its first calls see the current registry.
pharox::CommonParamGetters BuildCommonParamGetters() {
  // Wraps a constant as a getter. The inner lambda owns a copy of the text, so it stays valid
  // after this function returns.
  auto text = [](std::string value) { return [value] { return value; }; };
  return {
      {"main_version", Refreshed([] { return ComponentVersion(base::kComponentData); })},
      {"nbox_version", Refreshed([] { return ComponentVersion(base::kComponentBox); })},
      {"applet_version", Refreshed([] { return ComponentVersion(base::kComponentVortaRuntime); })},
      {"nimbrel_version", Refreshed([] { return ComponentVersion(base::kComponentStore); })},
      {"image_version", Refreshed([] { return ComponentVersion(base::kComponentImage); })},
      {"client_type",
       Refreshed([] { return std::to_string(ProductLocations::Instance().GetClientType()); })},
      {"hyperv_enable", Refreshed(&env::GetHypervEnableText)},
      {"vt_enable", Refreshed(&env::GetVtEnableText)},
      {"media_channel", Refreshed(&env::GetMediaChannelText)},
      {"exp_id", Refreshed(&env::GetExperimentIdText)},
      {"screen_inch", Refreshed(&env::GetScreenInch)},
      {"cpu_special_instruction", &env::GetCpuSpecialInstruction},
      {"dpi", Refreshed(&DpiText)},
      {"resolution", Refreshed(&ResolutionText)},
      {"imei", text("")},
      {"login_openid", text("")},
      {"login_type", text("")},
      {"region", text("CN")},
      {"memory_avail_phys", Refreshed(&MemoryAvailText)},
      {"graphics_type", Graphics(&env::GraphicInfo::opengl_renderer)},
      {"graphics_vendor", Graphics(&env::GraphicInfo::vendor_class)},
      {"opengl_version", Graphics(&env::GraphicInfo::opengl_version)},
      {"graphics_driver_version", Graphics(&env::GraphicInfo::driver_version)},
      {"graphics_driver_publish_date", Graphics(&env::GraphicInfo::driver_date)},
      {"graphics_card_count",
       [] { return std::to_string(env::GetGraphicInfoDetector().Snapshot().card_count); }},
      {"second_graphics_type", Graphics(&env::GraphicInfo::second_renderer)},
      {"second_graphics_vendor", Graphics(&env::GraphicInfo::second_vendor)},
      {"second_graphics_driver_version", Graphics(&env::GraphicInfo::second_driver_version)},
      {"second_graphics_driver_publish_date", Graphics(&env::GraphicInfo::second_driver_date)},
      {"vdi_disc_type", Refreshed([] { return std::to_string(env::GetVdiDiscType()); })},
      {"security_software_type",
       Refreshed([] { return std::to_string(env::GetSecuritySoftwareType()); })},
      {"z36", Refreshed(&env::GetDeviceId)},
      {"is_system_tray_mode", Refreshed(&TrayModeText)},
  };
}

namespace {

// The SDK's own log is written in debug mode only: a lost event must show in the product's log.
void OnDroppedEvent(std::string_view code, std::string_view reason) {
  NLOG("report event {} dropped: {}", code, reason);
}

}  // namespace

// The drop hook is set before InitSDK so that events lost from the very start are logged too. The
// probe comes last because its thread may report through the sinks as soon as it runs.
void SetupReporting() {
  const pharox::PharoxConfig config = BuildReportingConfig();
  PlugSinks();
  pharox::SetDroppedEventHook(&OnDroppedEvent);
  const auto params = BuildStaticCommonParams();
  pharox::PharoxClient::InitSDK(config);
  pharox::PharoxClient::set_common_params(params);
  pharox::PharoxClient::set_common_param_getters(BuildCommonParamGetters());
  // A repeated call configures the client again but does not start a second probe.
  static std::once_flag probe_once;
  std::call_once(probe_once, [] { env::StartEnvironmentProbeOnce(); });
}

void ShutdownReporting() {
  pharox::PharoxClient::UninitSDK();
}

}  // namespace nimbrel
