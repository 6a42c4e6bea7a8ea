#include "src/common/feedback/diagnosis.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/device_id.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/system_probes.h"
#include "src/common/env/wmi.h"
#include "src/common/feedback/cpu_usage.h"
#include "src/common/feedback/log_sources.h"
#include "src/common/net/http_client.h"
#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_file_compressor.h"
#include "src/platform/event_log.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/process_times.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace feedback {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStartInterval = 60 * 10'000'000LL;         // one minute in 100-ns units
constexpr uint64_t kExtraFileLimit = 0x3200000;               // 50 MiB
constexpr std::chrono::milliseconds kEventLogAge{259200000};  // three days
constexpr wchar_t kWorkFolderName[] = L"NimbrelDiagnosis";

std::mutex g_start_mutex;
int64_t g_last_start = 0;  // guarded by g_start_mutex
std::function<int64_t()> g_clock;
std::function<void(const std::string&, const std::wstring&)> g_worker;  // guarded as well

std::mutex g_workers_mutex;
std::condition_variable g_workers_cv;
int g_workers = 0;

int64_t Now100ns() {
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    if (g_clock)
      return g_clock();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() /
         100;
}

std::optional<fs::path> Host(const std::wstring& windows_path) {
  return platform::ToHostPath(windows_path);
}

void RemoveIfPresent(const std::wstring& windows_path) {
  if (auto host = Host(windows_path)) {
    std::error_code ec;
    fs::remove_all(*host, ec);
  }
}

void CopyInto(const fs::path& file, const fs::path& work, const std::string& name) {
  std::error_code ec;
  fs::copy_file(file, work / name, fs::copy_options::overwrite_existing, ec);
}

std::wstring PluginPath() {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  std::wstring path =
      platform::JoinWindowsPath(loc.GetVersionedFolder(base::kComponentStore), L"7za.dll");
  if (platform::PathExists(path))
    return path;
  return platform::JoinWindowsPath(loc.GetTempFolder(base::kTempInstallResources), L"7za.dll");
}

bool Compress(const fs::path& work, const fs::path& archive) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::optional<fs::path> plugin = Host(PluginPath());
  if (!plugin)
    return false;
  try {
    sevenzip::Bit7zLibrary library(*plugin);
    sevenzip::BitCompressor compressor(library, sevenzip::BitFormat::SevenZip);
    compressor.compress(files, archive);
    return true;
  } catch (const sevenzip::BitException& e) {
    NLOG("compress diagnosis fail, code [{}], {}", e.code(), e.what());
    return false;
  }
}

// "<name> cpu:<usage> private memory:<KiB>".
std::string ProcessLine(const std::wstring& name, int usage, uint64_t private_bytes) {
  return fmt::format("{} cpu:{} private memory:{}\n", platform::WideToUtf8(name), usage,
                     private_bytes >> 10);
}

std::string ProcessLines() {
  const std::vector<platform::ProcessEntry> processes = platform::SnapshotProcesses();
  std::string text;
  for (const wchar_t* name : {L"NBoxHeadless.exe", L"Nimbrel.exe", L"NimbrelStore.exe"}) {
    uint64_t private_bytes = 0;
    for (const platform::ProcessEntry& p : processes) {
      if (platform::EqualsIgnoreCase(p.exe_name, name))
        private_bytes += platform::GetProcessPrivateBytes(static_cast<uint32_t>(p.pid)).value_or(0);
    }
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
  constexpr uint64_t kGiB = 1ULL << 30;
  return platform::Utf8ToWide(fmt::format("{}GB（可用）/ {}GB（总内存）", m->avail_phys >> 30,
                                          (m->total_phys + kGiB - 1) / kGiB));
}

std::wstring PerformanceModeText() {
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

void RunWorker(const std::string& remote_path, const std::wstring& archive_path) {
  std::function<void(const std::string&, const std::wstring&)> worker;
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    worker = g_worker;
  }
  if (worker) {
    worker(remote_path, archive_path);
  } else {
    // The upload runs even when packing failed; it then finds no archive.
    BuildDiagnosisPackage(archive_path, {});
    UploadDiagnosis(remote_path, archive_path);
  }
  // Notified under the lock: a waiter that ends the process then finds no thread still using
  // the condition variable.
  std::lock_guard<std::mutex> lock(g_workers_mutex);
  --g_workers;
  g_workers_cv.notify_all();
}

}  // namespace

std::string BuildRemotePath(int64_t time_100ns) {
  const time_t secs = static_cast<time_t>(time_100ns / 10'000'000);
  struct tm local {};
  localtime_r(&secs, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y/%m/%d", &local);
  return fmt::format("nimbrel/diagnosis/{}/{}/{}.7z", date, env::PharoxDeviceIdText(), time_100ns);
}

std::string StartDiagnosisUpload() {
  const int64_t now = Now100ns();
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    if (g_last_start != 0 && now - g_last_start < kStartInterval)
      return BuildRemotePath(now);
    g_last_start = now;
  }
  std::string remote_path = BuildRemotePath(now);
  const std::wstring archive_path =
      platform::JoinWindowsPath(base::ProductLocations::Instance().GetTempFolder(base::kTempRoot),
                                platform::Utf8ToWide(fmt::format("NimbrelDiagnosis-{}.7z", now)));
  {
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    ++g_workers;
  }
  std::thread(RunWorker, remote_path, archive_path).detach();
  return remote_path;
}

bool BuildDiagnosisPackage(const std::wstring& archive_path,
                           const std::vector<std::wstring>& extra_files) {
  std::optional<fs::path> archive = Host(archive_path);
  if (!archive)
    return false;
  RemoveIfPresent(archive_path);
  const std::wstring work_folder =
      platform::JoinWindowsPath(platform::WindowsDirName(archive_path), kWorkFolderName);
  RemoveIfPresent(work_folder);
  platform::CreateDirectoryTree(work_folder);
  std::optional<fs::path> work = Host(work_folder);

  WriteDiagnosisLog(work_folder);
  ExportEventLogs(work_folder);
  for (const LogSource& source : ListLogSources())
    CollectLogSource(source.path, source.prefix, work_folder);
  for (const std::wstring& extra : extra_files) {
    std::optional<fs::path> file = Host(extra);
    std::error_code ec;
    if (!file || !work || !fs::is_regular_file(*file, ec))
      continue;
    const uint64_t size = fs::file_size(*file, ec);
    if (!ec && size < kExtraFileLimit)
      CopyInto(*file, *work, file->filename().string());
  }

  const bool packed = work && Compress(*work, *archive);
  RemoveIfPresent(work_folder);
  return packed;
}

bool UploadDiagnosis(const std::string& remote_path, const std::wstring& archive_path) {
  if (!platform::PathExists(archive_path))
    return false;
  const base::Deployment& d = base::GetDeployment();
  const std::string& host =
      base::ProductLocations::Instance().IsApiDebugMode() ? d.test_log_host : d.log_host;
  const std::string url = fmt::format("{}/upload/callback_log?remote_path={}", host, remote_path);
  net::HttpResponse r = net::HttpUploadFile(url, archive_path);
  const bool ok = r.http_code <= 399 && r.error_code == 0;
  if (!ok) {
    base::Logger::Instance().Write("Upload",
                                   "upload diagnosis fail, error code [{}], http code [{}]",
                                   r.error_code, r.http_code);
  }
  platform::RemoveFileW(archive_path);
  return ok;
}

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
  for (const auto& [label, value] : BuildEnvironmentDescription())
    text += WideToUtf8(label) + ": " + WideToUtf8(value) + "\n";
  text += ProcessLines();
  text += "system cpu usage:" + std::to_string(GetMachineCpuUsage().Read()) + "\n";

  std::optional<fs::path> work = Host(work_folder);
  if (!work)
    return;
  std::ofstream(*work / "diagnosis.log", std::ios::binary | std::ios::trunc) << text;
}

void ExportEventLogs(const std::wstring& work_folder) {
  for (const wchar_t* channel : {L"Application", L"System"}) {
    const std::wstring target =
        platform::JoinWindowsPath(work_folder, std::wstring(channel) + L".evtx");
    const uint32_t error = platform::ExportEventLog(channel, kEventLogAge, target);
    if (error != 0) {
      printf("EvtExportLog failed for initial export with %lu.\n",
             static_cast<unsigned long>(error));
      fflush(stdout);
    }
  }
}

void CollectLogSource(const std::wstring& source,
                      const std::wstring& prefix,
                      const std::wstring& work_folder) {
  std::optional<fs::path> from = Host(source);
  std::optional<fs::path> work = Host(work_folder);
  if (!from || !work)
    return;
  const std::string head = platform::WideToUtf8(prefix);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(*from, ec);
  if (fs::is_regular_file(status)) {
    const std::string name = from->filename().string();
    if (IsDiagnosisLogName(name))
      CopyInto(*from, *work, head + name);
    return;
  }
  if (!fs::is_directory(status))
    return;  // missing, or a link
  fs::recursive_directory_iterator it(*from, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec))
      continue;
    const std::string name = it->path().filename().string();
    if (IsDiagnosisLogName(name))
      CopyInto(it->path(), *work, head + name);
  }
}

std::vector<std::pair<std::wstring, std::wstring>> BuildEnvironmentDescription() {
  std::wstring gpus;
  for (const env::DisplayDevice& d : env::EnumerateDisplayDevices()) {
    if (!gpus.empty())
      gpus += L"\n";
    gpus += d.description + L"(" + d.driver_date + L")";
  }
  env::GraphicInfoDetector& graphics = env::GetGraphicInfoDetector();
  graphics.WaitGraphicsFetched();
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

void SetDiagnosisClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_clock = std::move(clock);
}

void SetDiagnosisWorkerForTesting(
    std::function<void(const std::string& remote_path, const std::wstring& archive_path)> worker) {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_worker = std::move(worker);
}

void ResetDiagnosisStartForTesting() {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_last_start = 0;
}

bool WaitForDiagnosisWorkersForTesting(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_workers_mutex);
  return g_workers_cv.wait_for(lock, timeout, [] { return g_workers == 0; });
}

}  // namespace feedback
