#include "src/common/feedback/diagnosis.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/task_runner.h"
#include "src/common/env/device_id.h"
#include "src/common/feedback/diagnosis_files.h"
#include "src/common/feedback/log_sources.h"
#include "src/common/net/http_client.h"
#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_file_compressor.h"
#include "src/platform/event_log.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace feedback {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStartInterval = 60 * 10'000'000LL;         // one minute in 100-ns units
constexpr uint64_t kExtraFileLimit = 0x3200000;               // 50 MiB
constexpr std::chrono::milliseconds kEventLogAge{259200000};  // three days
constexpr uint64_t kMiB = 1ULL << 20;

std::mutex g_start_mutex;
// Zero means that no upload has been started yet.
int64_t g_last_start = 0;  // guarded by g_start_mutex
std::function<int64_t()> g_clock;
std::function<void(const std::string&, const std::wstring&)> g_worker;  // guarded as well
// The workers' threads; never destroyed, so a worker that outlives the exit bound finds it.
base::TaskRunner* g_workers = new base::TaskRunner();  // guarded as well
PackageBounds g_bounds_for_testing;                    // guarded as well

// A test clock runs under the lock, so it must not call anything here that takes the mutex.
// Otherwise nanoseconds are divided by 100: one second becomes 10,000,000 units.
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

// Takes files and folders alike and ignores errors, so a failed clean-up does not stop a package.
void RemoveIfPresent(const std::wstring& windows_path) {
  if (auto host = Host(windows_path)) {
    std::error_code ec;
    fs::remove_all(*host, ec);
  }
}

// A zero field in the test bounds keeps the default, so a test cannot set a bound of zero.
PackageBounds Bounds() {
  PackageBounds b = DefaultPackageBounds();
  std::lock_guard<std::mutex> lock(g_start_mutex);
  if (g_bounds_for_testing.per_source)
    b.per_source = g_bounds_for_testing.per_source;
  if (g_bounds_for_testing.total)
    b.total = g_bounds_for_testing.total;
  if (g_bounds_for_testing.event_log)
    b.event_log = g_bounds_for_testing.event_log;
  return b;
}

std::wstring PluginPath() {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  std::wstring path =
      platform::JoinWindowsPath(loc.GetVersionedFolder(base::kComponentStore), L"7za.dll");
  if (platform::PathExists(path))
    return path;
  // Returned without a check, so the caller may get a path where no file exists.
  return platform::JoinWindowsPath(loc.GetTempFolder(base::kTempInstallResources), L"7za.dll");
}

// symlink_status looks at the link itself, so a link to a regular file is refused. A path that
// cannot be examined is refused too.
bool IsPlainFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Packs the files from where they lie. A log that goes away meanwhile (rotated) is dropped and
// the packing tried once more.
bool Compress(std::vector<PackageFile> files, const fs::path& archive) {
  std::optional<fs::path> plugin = Host(PluginPath());
  if (!plugin)
    return false;
  for (int attempt = 1;; ++attempt) {
    // Keyed by source path: a file listed twice goes in once, under the name it had first.
    std::map<fs::path, std::string> items;
    for (const PackageFile& f : files)
      items.emplace(f.source, f.name);
    try {
      sevenzip::Bit7zLibrary library(*plugin);
      sevenzip::BitCompressor compressor(library, sevenzip::BitFormat::SevenZip);
      // Logs pack well at the fastest level, and a package must be done in the seconds the end
      // of the process waits for it.
      compressor.setCompressionLevel(1);
      compressor.compressFiles(items, archive);
      return true;
    } catch (const sevenzip::BitException& e) {
      NLOG("compress diagnosis fail, code [{}], {}", e.code(), e.what());
      const size_t before = files.size();
      // If one of five files was rotated away, the second round packs the other four. If none has
      // gone, another try would meet the same files, so the failure is returned at once.
      std::erase_if(files, [](const PackageFile& f) { return !IsPlainFile(f.source); });
      if (attempt == 2 || files.size() == before)
        return false;
    }
  }
}

std::optional<PackageFile> FileEntry(const fs::path& path, std::string name) {
  std::error_code ec;
  if (!IsPlainFile(path))
    return std::nullopt;
  PackageFile f{path, std::move(name), fs::file_size(path, ec), fs::last_write_time(path, ec)};
  if (ec)
    return std::nullopt;
  return f;
}

// Log lines that say which files of a source stayed out.
void LogLeftOut(const std::vector<PackageFile>& left_out) {
  uint64_t bytes = 0;
  for (const PackageFile& f : left_out) {
    bytes += f.size;
    NLOG("diagnosis package: left out {} ({} bytes)", f.name, f.size);
  }
  if (!left_out.empty())
    NLOG("diagnosis package: left out {} files, {} bytes, over the size bounds", left_out.size(),
         bytes);
}

void RunWorker(const std::string& remote_path, const std::wstring& archive_path) {
  // Held until the function returns, so the mark covers both packing and upload.
  const std::shared_ptr<void> busy = internal::HoldBusyMark();
  std::function<void(const std::string&, const std::wstring&)> worker;
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    // Copied so that the lock is free again before the worker runs; StartDiagnosisUpload and the
    // test setters need the same mutex.
    worker = g_worker;
  }
  if (worker) {
    worker(remote_path, archive_path);
  } else {
    // The upload runs even when packing failed; it then finds no archive.
    BuildDiagnosisPackage(archive_path, {});
    UploadDiagnosis(remote_path, archive_path);
  }
}

}  // namespace

PackageBounds DefaultPackageBounds() {
  return {.per_source = 64 * kMiB, .total = 256 * kMiB, .event_log = 32 * kMiB};
}

std::string BuildRemotePath(int64_t time_100ns) {
  const time_t secs = static_cast<time_t>(time_100ns / 10'000'000);
  return fmt::format("nimbrel/diagnosis/{:%Y/%m/%d}/{}/{}.7z", fmt::localtime(secs),
                     env::PharoxDeviceIdText(), time_100ns);
}

std::string StartDiagnosisUpload() {
  // Read before locking, because Now100ns locks the same mutex and a std::mutex cannot be locked
  // twice by one thread.
  const int64_t now = Now100ns();
  std::lock_guard<std::mutex> lock(g_start_mutex);
  // A call exactly 600,000,000 units (60 seconds) after the last start is let through; one unit
  // earlier no worker is started.
  if (g_last_start != 0 && now - g_last_start < kStartInterval)
    return BuildRemotePath(now);
  g_last_start = now;
  std::string remote_path = BuildRemotePath(now);
  const std::wstring archive_path = internal::DiagnosisArchivePath(now);
  // The paths are captured by value, since the worker can still be running after this call has
  // returned.
  if (!g_workers->PostTask([remote_path, archive_path] { RunWorker(remote_path, archive_path); }))
    NLOG("diagnosis upload not started: the process is ending");
  return remote_path;
}

bool WaitForDiagnosisWorkers(std::chrono::milliseconds timeout) {
  base::TaskRunner* workers;
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    // Only the pointer is fetched under the lock. Waiting with the lock held would block
    // RunWorker, which needs it to fetch its worker function, and the wait could run into its
    // timeout.
    workers = g_workers;
  }
  return workers->Wait(timeout);
}

bool DiagnosisWorkersRunning() {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  return g_workers->running() > 0;
}

// Bounds each source first and then all survivors together, newest first both times. A file that
// does not fit is skipped, but smaller, older ones after it may still go in: with 100 bytes per
// source and sizes 60, 50 and 30 from new to old, 60 is taken, 50 is left out as only 40 remain,
// and 30 is taken.
std::vector<PackageFile> ChooseWithinBounds(const std::vector<std::vector<PackageFile>>& sources,
                                            uint64_t per_source,
                                            uint64_t total,
                                            std::vector<PackageFile>* left_out) {
  const auto newest_first = [](const PackageFile& a, const PackageFile& b) {
    return a.modified > b.modified;
  };
  std::vector<PackageFile> candidates;
  // A copy on purpose: the list is sorted and its entries are moved out, while the caller's
  // sources stay as they were.
  for (std::vector<PackageFile> files : sources) {
    std::stable_sort(files.begin(), files.end(), newest_first);
    uint64_t used = 0;
    for (PackageFile& f : files) {
      // used never exceeds per_source, so the subtraction cannot wrap below zero, whereas adding a
      // huge size to used could overflow.
      if (f.size <= per_source - used) {
        used += f.size;
        candidates.push_back(std::move(f));
      } else {
        left_out->push_back(std::move(f));
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), newest_first);
  std::vector<PackageFile> chosen;
  std::set<std::string> names;
  uint64_t used = 0;
  for (PackageFile& f : candidates) {
    // Names count only once a file is chosen, so an older file can still get in when its newer
    // namesake was too large. A file skipped here is not put into left_out.
    if (names.count(f.name))
      continue;  // the flat names of two files met; the newer one stays
    if (f.size <= total - used) {
      used += f.size;
      names.insert(f.name);
      chosen.push_back(std::move(f));
    } else {
      left_out->push_back(std::move(f));
    }
  }
  return chosen;
}

bool BuildDiagnosisPackage(const std::wstring& archive_path,
                           const std::vector<std::wstring>& extra_files) {
  std::optional<fs::path> archive = Host(archive_path);
  if (!archive)
    return false;
  const PackageBounds bounds = Bounds();
  RemoveIfPresent(archive_path);
  const std::wstring work_folder = internal::WorkFolderOf(archive_path);
  // Every plain file in the work folder is packed below, so leftovers of an earlier run would end
  // up in the package.
  RemoveIfPresent(work_folder);
  platform::CreateDirectoryTree(work_folder);
  std::optional<fs::path> work = Host(work_folder);

  // What the package writes itself comes first; the logs share what is left of the total.
  WriteDiagnosisLog(work_folder);
  ExportEventLogs(work_folder, bounds.event_log);
  std::vector<PackageFile> files;
  uint64_t used = 0;
  std::error_code ec;
  // With the error code passed in, the iterator does not throw on a read error: the loop ends and
  // the files found so far are kept.
  for (fs::directory_iterator it(work.value_or(fs::path()), ec), end; work && !ec && it != end;
       it.increment(ec)) {
    if (auto f = FileEntry(it->path(), it->path().filename().string())) {
      // These files are not dropped for size but reduce what the logs may use: 40 MiB here leaves
      // 216 of 256 MiB. If they use up the total, the logs get 0.
      used += f->size;
      files.push_back(std::move(*f));
    }
  }
  std::vector<std::vector<PackageFile>> sources;
  for (const LogSource& source : ListLogSources())
    sources.push_back(CollectLogSource(source.path, source.prefix));
  std::vector<PackageFile> extras;
  for (const std::wstring& extra : extra_files) {
    std::optional<fs::path> file = Host(extra);
    std::optional<PackageFile> f =
        file ? FileEntry(*file, file->filename().string()) : std::nullopt;
    // A file of exactly 50 MiB is already refused, and it does not appear among the files left
    // out. The rest count together as one more source under the same bounds.
    if (f && f->size < kExtraFileLimit)
      extras.push_back(std::move(*f));
  }
  sources.push_back(std::move(extras));
  std::vector<PackageFile> left_out;
  for (PackageFile& f : ChooseWithinBounds(
           sources, bounds.per_source, bounds.total > used ? bounds.total - used : 0, &left_out)) {
    files.push_back(std::move(f));
  }
  LogLeftOut(left_out);

  const bool packed = work && Compress(std::move(files), *archive);
  // Has to wait for Compress, which reads the files in the work folder from where they are.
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
  // A transfer without error is not enough: an answer of 400 or above fails as well, while codes
  // up to 399 pass.
  const bool ok = r.http_code <= 399 && r.error_code == 0;
  if (!ok) {
    base::Logger::Instance().Write("Upload",
                                   "upload diagnosis fail, error code [{}], http code [{}]",
                                   r.error_code, r.http_code);
  }
  // Done after success and failure alike, so a failed upload cannot be repeated from this archive.
  platform::RemoveFileW(archive_path);
  return ok;
}

void ExportEventLogs(const std::wstring& work_folder, uint64_t max_bytes) {
  for (const wchar_t* channel : {L"Application", L"System"}) {
    const std::wstring target =
        platform::JoinWindowsPath(work_folder, std::wstring(channel) + L".evtx");
    // max_bytes goes to each export separately, and a failure on the first channel does not keep
    // the second from being tried.
    const uint32_t error = platform::ExportEventLog(channel, kEventLogAge, target, max_bytes);
    if (error != 0) {
      printf("EvtExportLog failed for initial export with %lu.\n",
             static_cast<unsigned long>(error));
      fflush(stdout);
    }
  }
}

std::vector<PackageFile> CollectLogSource(const std::wstring& source, const std::wstring& prefix) {
  std::vector<PackageFile> out;
  std::optional<fs::path> from = Host(source);
  if (!from)
    return out;
  const std::string head = platform::WideToUtf8(prefix);
  std::error_code ec;
  // The source itself is not followed if it is a link, and a single file is accepted as well as a
  // folder.
  const fs::file_status status = fs::symlink_status(*from, ec);
  if (fs::is_regular_file(status)) {
    const std::string name = from->filename().string();
    if (IsDiagnosisLogName(name)) {
      if (auto f = FileEntry(*from, head + name))
        out.push_back(std::move(*f));
    }
    return out;
  }
  if (!fs::is_directory(status))
    return out;  // missing, or a link
  fs::recursive_directory_iterator it(*from, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsDiagnosisLogName(name))
      continue;
    // Subfolders do not show in the name: with prefix "app_", one/run.log and two/run.log both
    // become "app_run.log", a clash that ChooseWithinBounds settles.
    if (auto f = FileEntry(it->path(), head + name))
      out.push_back(std::move(*f));
  }
  return out;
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
  // Back to the state before any start, so the one-minute rule does not hold back the next call.
  g_last_start = 0;
}

bool WaitForDiagnosisWorkersForTesting(std::chrono::milliseconds timeout) {
  const bool done = WaitForDiagnosisWorkers(timeout);
  std::lock_guard<std::mutex> lock(g_start_mutex);
  // Replaced whether or not the wait succeeded, so a leftover worker no longer counts in
  // DiagnosisWorkersRunning.
  g_workers = new base::TaskRunner();  // the old one is left to any worker still on it
  return done;
}

void SetPackageBoundsForTesting(PackageBounds bounds) {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_bounds_for_testing = bounds;
}

}  // namespace feedback
