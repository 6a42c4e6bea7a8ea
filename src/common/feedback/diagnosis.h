#pragma once
// Diagnosis package: a summary, event logs and the product's log files packed into one 7z and
// uploaded to the log collection service on a background thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace feedback {

// Starts packing and uploading on a detached worker, at most once a minute per process; returns
// the remote path that names the package (also when nothing was started).
std::string StartDiagnosisUpload();

// Writes the 7z at archive_path from a fresh work folder beside it, which is removed afterwards.
// Extra files of 50 MiB or more are left out.
bool BuildDiagnosisPackage(const std::wstring& archive_path,
                           const std::vector<std::wstring>& extra_files);
// Uploads the archive and deletes it, whatever the answer.
bool UploadDiagnosis(const std::string& remote_path, const std::wstring& archive_path);
// "diagnosis.log" in the work folder.
void WriteDiagnosisLog(const std::wstring& work_folder);
// "Application.evtx" and "System.evtx" in the work folder.
void ExportEventLogs(const std::wstring& work_folder);
// Copies the accepted log files of a file or folder (walked recursively, links not followed)
// into the work folder as prefix + file name.
void CollectLogSource(const std::wstring& source,
                      const std::wstring& prefix,
                      const std::wstring& work_folder);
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
// Tests and test drivers: waits until every started worker has ended; false on timeout.
bool WaitForDiagnosisWorkersForTesting(std::chrono::milliseconds timeout);

}  // namespace feedback
