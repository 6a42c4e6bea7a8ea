#pragma once
// The places of a diagnosis package in the product temp folder, and the mark of a busy worker.
#include <cstdint>
#include <memory>
#include <string>

namespace feedback::internal {

// "NimbrelDiagnosis-<time>.7z" in the product temp folder.
std::wstring DiagnosisArchivePath(int64_t time_100ns);
// The work folder beside an archive.
std::wstring WorkFolderOf(const std::wstring& archive_path);

// Held while a worker packs or uploads: other processes then leave its files alone. Released
// when the last holder lets go, or by the kernel when the process ends.
std::shared_ptr<void> HoldBusyMark();

}  // namespace feedback::internal
