#pragma once
// Diagnosis package: a summary, event logs and the product's log files packed into one 7z and
// uploaded to the log collection service on a background thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace feedback {

// Starts packing and uploading on a worker thread that the process owns, at most once a minute
// per process; returns the remote path that names the package (also when nothing was started).
std::string StartDiagnosisUpload();
// At the end of the process: refuses new starts and waits for running workers. False when one
// is still running at the timeout.
bool WaitForDiagnosisWorkers(std::chrono::milliseconds timeout);
bool DiagnosisWorkersRunning();
// Removes the archives and work folder that a run which was killed while packing or uploading
// left in the product temp folder; leaves them while a worker of any process is busy.
void RemoveStaleDiagnosisFiles();

// Writes the 7z at archive_path: the summary and event logs from a fresh work folder beside it
// (removed afterwards), the logs and extra files from where they lie, within the size bounds.
// Extra files of 50 MiB or more are left out.
bool BuildDiagnosisPackage(const std::wstring& archive_path,
                           const std::vector<std::wstring>& extra_files);
// Uploads the archive and deletes it, whatever the answer.
bool UploadDiagnosis(const std::string& remote_path, const std::wstring& archive_path);
// "diagnosis.log" in the work folder.
void WriteDiagnosisLog(const std::wstring& work_folder);
// "Application.evtx" and "System.evtx" in the work folder, each at most max_bytes.
void ExportEventLogs(const std::wstring& work_folder, uint64_t max_bytes = UINT64_MAX);

// One file of the package: where it lies and its name in the archive.
struct PackageFile {
  std::filesystem::path source;
  std::string name;
  uint64_t size = 0;
  std::filesystem::file_time_type modified;
};
// The accepted log files of a file or folder (walked recursively, links not followed), named
// prefix + file name.
std::vector<PackageFile> CollectLogSource(const std::wstring& source, const std::wstring& prefix);

// How much of the logs a package takes.
struct PackageBounds {
  uint64_t per_source = 0;  // bytes of one log source
  uint64_t total = 0;       // bytes of everything in the package
  uint64_t event_log = 0;   // bytes of each event log export
};
PackageBounds DefaultPackageBounds();
// Files of each source, newest first, while they fit the source's bound, then all of them newest
// first while they fit what is left of the total; the rest go to *left_out. A name taken already
// is not taken again.
std::vector<PackageFile> ChooseWithinBounds(const std::vector<std::vector<PackageFile>>& sources,
                                            uint64_t per_source,
                                            uint64_t total,
                                            std::vector<PackageFile>* left_out);

// Label/value pairs of the summary's environment section.
std::vector<std::pair<std::wstring, std::wstring>> BuildEnvironmentDescription();

// "nimbrel/diagnosis/<local %Y/%m/%d>/<device id>/<time>.7z" for a time in 100-ns units since
// 1970.
std::string BuildRemotePath(int64_t time_100ns);

// Tests: the clock of StartDiagnosisUpload (100-ns units since 1970); nullptr: the real clock.
void SetDiagnosisClockForTesting(std::function<int64_t()> clock);
// Tests: what a started worker runs instead of packing and uploading; nullptr: the real work.
void SetDiagnosisWorkerForTesting(
    std::function<void(const std::string& remote_path, const std::wstring& archive_path)> worker);
// Tests: forgets the previous start, so the next one qualifies.
void ResetDiagnosisStartForTesting();
// Tests and test drivers: waits until every started worker has ended (false on timeout), then
// accepts starts again.
bool WaitForDiagnosisWorkersForTesting(std::chrono::milliseconds timeout);
// Tests: the bounds of the next packages; a zero field keeps its default.
void SetPackageBoundsForTesting(PackageBounds bounds);

}  // namespace feedback
