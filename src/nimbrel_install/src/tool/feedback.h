#pragma once
// The two ways a user asks for help: the support group and the web feedback page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Opens the group's join link (only an http or https address: the link comes from the server).
// With diagnosis the case is attached (see AttachDiagnosis).
void JoinSupportGroup(const std::string& group_link, bool with_diagnosis);
// Opens the product's page on the feedback service, pre-filled with this machine and the case.
void OpenFeedbackPage(bool with_diagnosis);

// "code-{}-d0-{}-d1-{}-d2-{}-d3-{}" of the run's exit code and detail codes.
std::string BuildErrorText();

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
