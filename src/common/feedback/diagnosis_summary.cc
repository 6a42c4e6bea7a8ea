// The text summary of the diagnosis package and its environment description.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/device_id.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/system_probes.h"
#include "src/common/env/wmi.h"
#include "src/common/feedback/cpu_usage.h"
#include "src/common/feedback/diagnosis.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/process_times.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace feedback {

namespace {

namespace fs = std::filesystem;

// "<name> cpu:<usage> private memory:<KiB>".
std::string ProcessLine(const std::wstring& name, int usage, uint64_t private_bytes) {
  // Bytes are shifted down to whole KiB, rounding down: 2047 bytes print as 1.
  return fmt::format("{} cpu:{} private memory:{}\n", platform::WideToUtf8(name), usage,
                     private_bytes >> 10);
}

// Two kinds of lines from one process snapshot. The first three names give exactly one line each,
// running or not, with the private memory of their processes added up. The other two names give
// one line per process, and only when its image path contains "Nimbrel"; with no such process
// there is no line.
std::string ProcessLines() {
  const std::vector<platform::ProcessEntry> processes = platform::SnapshotProcesses();
  std::string text;
  for (const wchar_t* name : {L"NBoxHeadless.exe", L"Nimbrel.exe", L"NimbrelStore.exe"}) {
    uint64_t private_bytes = 0;
    for (const platform::ProcessEntry& p : processes) {
      if (platform::EqualsIgnoreCase(p.exe_name, name))
        private_bytes += platform::GetProcessPrivateBytes(static_cast<uint32_t>(p.pid)).value_or(0);
    }
    // The result of IsProcessRunning serves as the process id here, so the usage is that of a
    // single process while the memory is a sum over the name.
    const int usage = GetProcessCpuSampler().Usage(env::IsProcessRunning(name));
    text += ProcessLine(name, usage, private_bytes);
  }
  for (const wchar_t* name : {L"MivoxAppEx.exe", L"MivoxAppHost.exe"}) {
    for (const platform::ProcessEntry& p : processes) {
      const auto pid = static_cast<uint32_t>(p.pid);
      if (!platform::EqualsIgnoreCase(p.exe_name, name) ||
          platform::GetProcessImagePath(pid).find(L"Nimbrel") == std::wstring::npos)
        continue;
      std::optional<uint64_t> private_bytes = platform::GetProcessPrivateBytes(pid);
      if (!private_bytes)
        continue;  // could not be opened
      text += ProcessLine(name, GetProcessCpuSampler().Usage(pid), *private_bytes);
    }
  }
  return text;
}

std::vector<std::wstring> AdapterDescriptions() {
  // The set sorts the names and drops repeated ones, so two equal cards give one line here, while
  // BuildEnvironmentDescription lists both.
  std::set<std::wstring> names;
  for (const env::DisplayDevice& d : env::EnumerateDisplayDevices()) {
    if (!d.description.empty())
      names.insert(d.description);
  }
  return {names.begin(), names.end()};
}

std::wstring MemoryText() {
  std::optional<platform::MemoryStatus> m = platform::GetMemoryStatus();
  if (!m || m->total_phys == 0)
    return L"";
  // Available memory is rounded down and the total up: 3.5 GiB free of 8 GiB plus one byte reads
  // 3GB and 9GB, and a total slightly under 16 GiB still reads 16GB.
  constexpr uint64_t kGiB = 1ULL << 30;
  return platform::Utf8ToWide(fmt::format("{}GB（可用）/ {}GB（总内存）", m->avail_phys >> 30,
                                          (m->total_phys + kGiB - 1) / kGiB));
}

std::wstring PerformanceModeText() {
  // Lies outside the cases below, so a missing setting gives an empty text and is not taken for
  // mode 0.
  constexpr int64_t kMissing = INT64_MIN;
  const int64_t mode =
      base::ReadRegQword(base::Hive::kCurrentUser, L"SOFTWARE\\Zedmont\\Nimbrel\\Settings\\Common",
                         L"PerformanceMode", kMissing);
  switch (mode) {
    case 0:
      return L"高";
    case 1:
      return L"中";
    case 2:
      return L"低";
    case 3:
      return L"自定义";
    default:
      return L"";
  }
}

std::wstring MainVersion() {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  return base::ReadRegText(base::Hive::kLocalMachine, loc.root_key(), L"Version", L"1.0.0.0");
}

}  // namespace

// The work folder must exist already, since opening the stream does not create it. The environment
// section waits for the graphics detector, so the call can take a while before anything is
// written.
void WriteDiagnosisLog(const std::wstring& work_folder) {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  using platform::WideToUtf8;
  std::string brand;
  env::GetCpuInfo(&brand);
  std::string text;
  text += "CPU: " + brand + "\n";
  text += "windows version: " + env::GetSystemVersion() + "\n";
  text += "GPU: \n";
  for (const std::wstring& adapter : AdapterDescriptions())
    text += WideToUtf8(adapter) + "\n";
  text += "MainVersion: " + WideToUtf8(MainVersion()) + "\n";
  text += "NimbrelVersion: " + WideToUtf8(loc.GetComponentVersion(base::kComponentStore)) + "\n";
  text += "ImageVersion: " + WideToUtf8(loc.GetComponentVersion(base::kComponentImage)) + "\n";
  text += "NboxVersion: " + WideToUtf8(loc.GetComponentVersion(base::kComponentBox)) + "\n";
  text += "GUID: " + env::PharoxDeviceIdText() + "\n";
  text += "ChannelId: " + std::to_string(loc.GetChannelId()) + "\n";
  text += "env detect desc: \n";
  // With several graphics cards the value holds line breaks, so only the first card's line carries
  // the label.
  for (const auto& [label, value] : BuildEnvironmentDescription())
    text += WideToUtf8(label) + ": " + WideToUtf8(value) + "\n";
  text += ProcessLines();
  text += "system cpu usage:" + std::to_string(GetMachineCpuUsage().Read()) + "\n";

  std::optional<fs::path> work = platform::ToHostPath(work_folder);
  if (!work)
    return;
  // Binary mode keeps the line ends as plain "\n"; an older log in the folder is replaced.
  std::ofstream(*work / "diagnosis.log", std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::pair<std::wstring, std::wstring>> BuildEnvironmentDescription() {
  std::wstring gpus;
  // Cards without a description are kept here too, unlike in AdapterDescriptions.
  for (const env::DisplayDevice& d : env::EnumerateDisplayDevices()) {
    if (!gpus.empty())
      gpus += L"\n";
    gpus += d.description + L"(" + d.driver_date + L")";
  }
  env::GraphicInfoDetector& graphics = env::GetGraphicInfoDetector();
  // Must come before the Snapshot below, which reads the OpenGL version that the detector fetches.
  graphics.WaitGraphicsFetched();
  // A query without a result leaves an empty value, so the labels and their order stay the same
  // whatever the machine can tell.
  return {
      {L"操作系统", env::GetWindowsDisplayName()},
      {L"CPU型号", env::WmiQueryString(L"SELECT * FROM Win32_Processor", L"Name").value_or(L"")},
      {L"主板", env::WmiQueryString(L"SELECT * FROM Win32_BaseBoard", L"Product").value_or(L"")},
      {L"内存", MemoryText()},
      {L"显卡型号", gpus},
      {L"OpenGL版本", platform::Utf8ToWide(graphics.Snapshot().opengl_version)},
      {L"Pelivo版本", MainVersion()},
      {L"Pelivo路径", base::ProductLocations::Instance().GetVersionedFolder(base::kComponentStore)},
      {L"性能配置", PerformanceModeText()},
  };
}

}  // namespace feedback
