/*
 * Names the temp folder places of a diagnosis package and clears away what a dead run left there.
 * The archive, its work folder and the patterns of the cleanup share one folder and one naming
 * scheme, so a changed name must change in each. A named mutex tells a busy worker from a dead one
 * by its mere existence: the worker holds a handle, and the cleanup backs off when it can open
 * one.
 */
#include "src/common/feedback/diagnosis_files.h"

#include <fmt/format.h>

#include <filesystem>
#include <regex>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/feedback/diagnosis.h"
#include "src/platform/named_mutex.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace feedback {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kWorkFolderName[] = L"NimbrelDiagnosis";
constexpr wchar_t kBusyMarkName[] = L"Local\\NimbrelDiagnosisBusy";

}  // namespace

namespace internal {

std::wstring DiagnosisArchivePath(int64_t time_100ns) {
  return platform::JoinWindowsPath(
      base::ProductLocations::Instance().GetTempFolder(base::kTempRoot),
      platform::Utf8ToWide(fmt::format("NimbrelDiagnosis-{}.7z", time_100ns)));
}

std::wstring WorkFolderOf(const std::wstring& archive_path) {
  return platform::JoinWindowsPath(platform::WindowsDirName(archive_path), kWorkFolderName);
}

std::shared_ptr<void> HoldBusyMark() {
  uint32_t error = 0;
  // A handle keeps the object in existence, owned or not.
  std::unique_ptr<platform::NamedMutex> mark =
      platform::NamedMutex::Create(kBusyMarkName, false, &error);
  // Deleting a null mark does nothing, so without a mark the holder is simply empty.
  return std::shared_ptr<void>(mark.release(),
                               [](void* p) { delete static_cast<platform::NamedMutex*>(p); });
}

}  // namespace internal

void RemoveStaleDiagnosisFiles() {
  uint32_t error = 0;
  if (platform::NamedMutex::OpenExisting(kBusyMarkName, &error))
    return;  // a live worker's files
  std::optional<fs::path> temp =
      platform::ToHostPath(base::ProductLocations::Instance().GetTempFolder(base::kTempRoot));
  if (!temp)
    return;
  // Digits only, so a file such as "NimbrelDiagnosis-notes.7z" is left alone.
  static const std::regex kArchive(R"(NimbrelDiagnosis-\d+\.7z)");
  std::error_code ec;
  // Gathered first and removed later, so the folder does not change under the iterator.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(*temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::regex_match(name, kArchive) || name == "NimbrelDiagnosis")
      stale.push_back(it->path());
  }
  for (const fs::path& path : stale) {
    // One error code per entry: a path that cannot be removed does not stop the rest.
    std::error_code remove_ec;
    fs::remove_all(path, remove_ec);
    NLOG("removed stale diagnosis file {}", path.filename().string());
  }
}

}  // namespace feedback
