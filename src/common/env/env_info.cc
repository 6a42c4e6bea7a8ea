/*
 * Builds the record of machine facts in two stages. Facts treated as fixed are gathered once under
 * a mutex and kept as a process-wide snapshot; each call copies it and then fills in the fields
 * that may change, such as versions, switches and running programs. A separate step turns the
 * finished record into JSON.
 */
#include "src/common/env/env_info.h"

#include <mutex>
#include <optional>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/device_id.h"
#include "src/common/env/disk_checks.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/system_probes.h"
#include "src/common/env/virtualization.h"
#include "src/platform/text.h"

namespace env {

namespace {

std::mutex g_snapshot_mutex;  // the once-guard of the one-time snapshot
std::optional<EnvInfo> g_snapshot;

// Runs with g_snapshot_mutex held, so other callers wait until the slowest probe is done. A field
// set here keeps its value for the life of the process, even if the machine changes.
EnvInfo CollectOnce() {
  EnvInfo info;
  info.cpu_core_number = static_cast<int32_t>(std::thread::hardware_concurrency());
  info.physical_memory = GetPhysicalMemoryGb();
  info.architecture = GetArchitecture();
  // One call gives both CPU fields: the model text goes through the pointer and the returned code
  // becomes the vendor text.
  info.cpu_vendor = CpuVendorText(GetCpuInfo(&info.cpu_model));
  info.locale = platform::WideToUtf8(GetLocaleText());
  info.system_version = GetSystemVersion();
  // The search writes and removes a test file on candidate drives, so it belongs in the one-time
  // part. The figure is not refreshed as space is used.
  info.max_disk_size = GetBestDataDrive().free_bytes;
  GraphicInfoDetector& graphics = GetGraphicInfoDetector();
  // The wait must come before Snapshot, or the graphics fields could be copied before the fetch
  // has filled them.
  graphics.WaitGraphicsFetched();
  GraphicInfo g = graphics.Snapshot();
  info.graphics_model = g.opengl_renderer;
  info.graphics_vendor = g.vendor_class;
  info.guid = PharoxDeviceIdText();
  return info;
}

// Works on the caller's own copy and needs no lock. A field assigned here must not rely on a value
// from CollectOnce, because it is overwritten on each call.
void FillPerCall(EnvInfo* info) {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  info->client_type = static_cast<int32_t>(loc.GetClientType());
  info->oem_type = 0;
  // A missing switch counts as on.
  info->is_auto_pre_download = static_cast<int32_t>(base::ReadRegQword(
      base::Hive::kCurrentUser, loc.GetStoreSettingsKey(), L"PreDownloadSwitch", 1));
  info->is_open_market = IsProcessRunning(L"NimbrelStore.exe") != 0 ? 1 : 0;
  info->vt_state = GetVtState();
  info->hyperv_state = GetHypervisorPresent();
  info->nbox_version = platform::WideToUtf8(loc.GetComponentVersion(base::kComponentBox));
  info->nimbrel_version = platform::WideToUtf8(loc.GetComponentVersion(base::kComponentStore));
  info->image_version = platform::WideToUtf8(loc.GetComponentVersion(base::kComponentImage));
  info->main_version = platform::WideToUtf8(
      base::ReadRegText(base::Hive::kLocalMachine, loc.root_key(), L"Version", L"1.0.0.0"));
  info->media_channel = GetMediaChannelText();
  info->login_openid.clear();
  info->login_type.clear();
  info->zorvid = GetDeviceId();
  info->region = platform::ToUpperAscii(platform::WideToUtf8(GetCountryCode()));
  info->plv_install_time = GetPlvInstallTime();
  info->plv_open_time = static_cast<uint64_t>(loc.GetStoreLaunchTime());
}

}  // namespace

EnvInfo CollectEnvInfo() {
  EnvInfo info;
  {
    std::lock_guard<std::mutex> lock(g_snapshot_mutex);
    if (!g_snapshot)
      g_snapshot = CollectOnce();
    // Copied while locked, so a reset cannot clear the snapshot halfway through.
    info = *g_snapshot;
  }
  FillPerCall(&info);
  return info;
}

// The C++ field type decides the JSON number kind: int32_t gives a signed integer, uint64_t an
// unsigned one. Changing a field's type therefore changes what is sent.
nlohmann::json EnvInfoToJson(const EnvInfo& i) {
  return nlohmann::json{
      {"client_type", i.client_type},
      {"oem_type", i.oem_type},
      {"cpu_core_number", i.cpu_core_number},
      {"physical_memory", i.physical_memory},
      {"is_auto_pre_download", i.is_auto_pre_download},
      {"is_open_market", i.is_open_market},
      {"vt_state", i.vt_state},
      {"hyperv_state", i.hyperv_state},
      {"nbox_version", i.nbox_version},
      {"nimbrel_version", i.nimbrel_version},
      {"architecture", i.architecture},
      {"cpu_vendor", i.cpu_vendor},
      {"cpu_model", i.cpu_model},
      {"graphics_model", i.graphics_model},
      {"graphics_vendor", i.graphics_vendor},
      {"guid", i.guid},
      {"image_version", i.image_version},
      {"locale", i.locale},
      {"login_openid", i.login_openid},
      {"login_type", i.login_type},
      {"main_version", i.main_version},
      {"media_channel", i.media_channel},
      {"zorvid", i.zorvid},
      {"region", i.region},
      {"system_version", i.system_version},
      {"max_disk_size", i.max_disk_size},
      {"plv_install_time", i.plv_install_time},
      {"plv_open_time", i.plv_open_time},
  };
}

void ResetEnvInfoForTesting() {
  std::lock_guard<std::mutex> lock(g_snapshot_mutex);
  g_snapshot.reset();
}

}  // namespace env
