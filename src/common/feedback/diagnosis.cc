#include "src/common/feedback/diagnosis.h"

namespace feedback {

std::string StartDiagnosisUpload() {
  return {};
}

bool BuildDiagnosisPackage(const std::wstring&, const std::vector<std::wstring>&) {
  return false;
}
bool UploadDiagnosis(const std::string&, const std::wstring&) {
  return false;
}
void WriteDiagnosisLog(const std::wstring&) {}
void ExportEventLogs(const std::wstring&) {}
void CollectLogSource(const std::wstring&, const std::wstring&, const std::wstring&) {}
std::vector<std::pair<std::wstring, std::wstring>> BuildEnvironmentDescription() {
  return {};
}

}  // namespace feedback
