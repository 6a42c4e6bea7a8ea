// Diagnosis package: a summary, event logs and the product's log files packed into one 7z and
// uploaded to the log collection service on a background thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace feedback {

// Starts packing and uploading on a detached worker, at most once a minute per process; returns
// the remote path that names the package.
std::string StartDiagnosisUpload();

bool BuildDiagnosisPackage(const std::wstring& archive_path,
                           const std::vector<std::wstring>& extra_files);
bool UploadDiagnosis(const std::string& remote_path, const std::wstring& archive_path);
void WriteDiagnosisLog(const std::wstring& work_folder);
void ExportEventLogs(const std::wstring& work_folder);
void CollectLogSource(const std::wstring& source,
                      const std::wstring& prefix,
                      const std::wstring& work_folder);
std::vector<std::pair<std::wstring, std::wstring>> BuildEnvironmentDescription();

}  // namespace feedback
