#pragma once
// The two ways a user asks for help: the support group and the web feedback page.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "src/nimbrel_install/src/global_config/run_outcome.h"

namespace nimbrel {

// Opens the group's join link (only an http or https address: the link comes from the server).
// With diagnosis a diagnosis upload starts and the clipboard names it with the run's codes.
void JoinSupportGroup(const std::string& group_link, bool with_diagnosis, const RunOutcome& run);
// Opens the product's page on the feedback service, pre-filled with this machine and the case.
void OpenFeedbackPage(bool with_diagnosis, const RunOutcome& run);

// "code-{}-d0-{}-d1-{}-d2-{}-d3-{}" of the run's exit code and detail codes.
std::string BuildErrorText(const RunOutcome& run);

// Puts "Diagnosis Path: ...\nChannel Id: ...\n<error text>" on the clipboard. A clipboard that
// cannot be had is ignored: the user still gets the page or the group.
void CopyDiagnosisInfo(const std::string& remote_path, const std::string& error_text);
std::string BuildClipboardText(const std::string& remote_path, const std::string& error_text);

// A clipboard step that failed ("OpenClipboard fail", ...) and the system's error code.
class ClipboardException : public std::runtime_error {
 public:
  ClipboardException(const std::string& what, uint32_t code)
      : std::runtime_error(what), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};
// Places text on the clipboard or throws ClipboardException.
void PutTextOnClipboard(const std::string& text);

// Replaces the clipboard writer (empty: the desktop's) and the diagnosis upload starter (empty:
// the diagnosis package's).
void SetClipboardWriterForTesting(std::function<void(const std::string&)> writer);
void SetDiagnosisStarterForTesting(std::function<std::string()> starter);

// What the feedback page is told about the machine, read at call time.
struct FeedbackMachineInfo {
  std::string cpu_brand;
  std::vector<std::string> display_adapters;  // as enumerated (duplicates possible)
  uint64_t memory_gib = 0;                    // total physical memory, rounded down
  std::string main_version;
  std::string store_version;  // installed version of the store component
  std::string system_version;
};
FeedbackMachineInfo CollectFeedbackMachineInfo();

// The feedback page address; every machine value is read now.
std::string BuildFeedbackUrl(const std::string& device_id,
                             const std::string& source_tag,
                             const std::string& diagnosis_reference,
                             const std::string& third_text,
                             const std::string& configured_version);
// The same from given machine facts.
std::string BuildFeedbackUrl(const FeedbackMachineInfo& machine,
                             const std::string& device_id,
                             const std::string& source_tag,
                             const std::string& diagnosis_reference,
                             const std::string& third_text,
                             const std::string& configured_version);

// Adapter descriptions without duplicates, sorted, joined with ";".
std::string JoinDisplayAdapters(std::vector<std::string> adapters);
// True for an http:// or https:// address (scheme case ignored).
bool IsWebLink(std::string_view link);

}  // namespace nimbrel
