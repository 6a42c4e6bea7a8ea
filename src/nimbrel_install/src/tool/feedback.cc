/*
 * Opens the support group's link or a pre-filled feedback page and, when asked, starts a diagnosis
 * upload whose remote path goes onto the clipboard with the run's codes. Both entry points attach
 * the diagnosis the same way; the page also carries the remote path as its reference, or the error
 * text when there is no diagnosis. The page address is put together from machine facts collected
 * separately, so the formatting also works on given facts. Two process-wide hooks can replace the
 * clipboard writer and the upload starter. A failed open is logged and a failed clipboard ignored,
 * so neither stops the user.
 */
#include "src/nimbrel_install/src/tool/feedback.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "pharox_sdk/src/report/pharox_client.h"
#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/system_probes.h"
#include "src/common/feedback/diagnosis.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/platform/clipboard.h"
#include "src/platform/shell.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr char kSourceTag[] = "nimbrel-install";
constexpr char kAvatarPath[] = "/static/desktop/img/products/def-product-logo.png";

// Keeps an empty text visible as a field of customInfo: an empty third text gives
// "t|r|null|null|null|0".
std::string OrNull(const std::string& text) {
  return text.empty() ? "null" : text;
}

// Does not look at the scheme, so a caller with an address from outside must check it first, as
// JoinSupportGroup does.
void OpenLink(const std::string& url) {
  platform::ShellOpenResult result =
      platform::ShellOpen(platform::Utf8ToWide(url), std::wstring_view(), false);
  if (!result.ok)
    NLOG("[feedback] open failed, error [{}]", result.error);
}

// Returns a reference to a static made on first use, so the setter assigns straight through it.
// There is no lock: set it before other threads use the clipboard.
std::function<void(const std::string&)>& ClipboardWriter() {
  static std::function<void(const std::string&)> writer;
  return writer;
}

std::function<std::string()>& DiagnosisStarter() {
  static std::function<std::string()> starter;
  return starter;
}

const char* StepText(platform::ClipboardStep step) {
  switch (step) {
    case platform::ClipboardStep::kOpen:
      return "OpenClipboard fail";
    case platform::ClipboardStep::kSetData:
      return "SetClipboardData fail";
  }
  // Reached for a value outside the two enumerators; without it such a value would run off the end
  // of the function, which is undefined.
  return "SetClipboardData fail";
}

// Starts the diagnosis upload and names its package on the clipboard; returns its remote path.
std::string AttachDiagnosis(const RunOutcome& run) {
  // The upload starts first because the clipboard text needs the path it returns.
  std::string remote_path =
      DiagnosisStarter() ? DiagnosisStarter()() : feedback::StartDiagnosisUpload();
  CopyDiagnosisInfo(remote_path, BuildErrorText(run));
  return remote_path;
}

}  // namespace

void JoinSupportGroup(const std::string& group_link, bool with_diagnosis, const RunOutcome& run) {
  // The link comes from the server: anything but a web address could start a program.
  if (IsWebLink(group_link)) {
    OpenLink(group_link);
  } else {
    // The refused link itself is kept out of the log.
    NLOG("[feedback] group link refused: not an http(s) address");
  }
  if (with_diagnosis)
    AttachDiagnosis(run);
}

void OpenFeedbackPage(bool with_diagnosis, const RunOutcome& run) {
  // With a diagnosis the page gets the remote path and the codes travel on the clipboard alone;
  // without one the codes are the reference.
  std::string reference = with_diagnosis ? AttachDiagnosis(run) : BuildErrorText(run);
  // An empty version, also the result when no config exists, makes BuildFeedbackUrl use the
  // installed versions.
  std::string version = HasConfig() ? Config().version.get() : std::string();
  OpenLink(
      BuildFeedbackUrl(pharox::PharoxClient::PharoxDeviceId(), kSourceTag, reference, "", version));
}

std::string BuildClipboardText(const std::string& remote_path, const std::string& error_text) {
  return fmt::format("Diagnosis Path: {}\nChannel Id: {}\n{}", remote_path,
                     base::ProductLocations::Instance().GetChannelId(), error_text);
}

void PutTextOnClipboard(const std::string& text) {
  // A replacement writer may throw ClipboardException too and is then handled like the desktop's
  // clipboard.
  if (ClipboardWriter()) {
    ClipboardWriter()(text);
    return;
  }
  platform::ClipboardResult result = platform::SetClipboardText(text);
  if (!result.ok)
    throw ClipboardException(StepText(result.step), result.error);
}

void CopyDiagnosisInfo(const std::string& remote_path, const std::string& error_text) {
  // Just ClipboardException is dropped here; other exceptions still reach the caller.
  try {
    PutTextOnClipboard(BuildClipboardText(remote_path, error_text));
  } catch (const ClipboardException&) {
    // Nothing to tell the user: the page or the group opens all the same.
  }
}

void SetClipboardWriterForTesting(std::function<void(const std::string&)> writer) {
  ClipboardWriter() = std::move(writer);
}

void SetDiagnosisStarterForTesting(std::function<std::string()> starter) {
  DiagnosisStarter() = std::move(starter);
}

// Details keep their sign, so -1 in detail[0] reads "d0--1": a separator, then the minus.
std::string BuildErrorText(const RunOutcome& run) {
  return fmt::format("code-{}-d0-{}-d1-{}-d2-{}-d3-{}", static_cast<int32_t>(run.code),
                     run.detail[0], run.detail[1], run.detail[2], run.detail[3]);
}

FeedbackMachineInfo CollectFeedbackMachineInfo() {
  FeedbackMachineInfo info;
  env::GetCpuInfo(&info.cpu_brand);
  for (const env::DisplayDevice& device : env::EnumerateDisplayDevices())
    info.display_adapters.push_back(platform::WideToUtf8(device.description));
  // Without a memory status the size stays 0. The shift by 30 rounds down to whole GiB:
  // 17000000000 bytes give 15.
  if (std::optional<platform::MemoryStatus> memory = platform::GetMemoryStatus())
    info.memory_gib = memory->total_phys >> 30;
  base::ProductLocations& loc = base::ProductLocations::Instance();
  info.main_version = platform::WideToUtf8(
      base::ReadRegText(base::Hive::kLocalMachine, loc.root_key(), L"Version", L"1.0.0.0"));
  info.store_version = platform::WideToUtf8(loc.GetComponentVersion(base::kComponentStore));
  info.system_version = env::GetSystemVersion();
  return info;
}

std::string BuildFeedbackUrl(const std::string& device_id,
                             const std::string& source_tag,
                             const std::string& diagnosis_reference,
                             const std::string& third_text,
                             const std::string& configured_version) {
  return BuildFeedbackUrl(CollectFeedbackMachineInfo(), device_id, source_tag, diagnosis_reference,
                          third_text, configured_version);
}

std::string BuildFeedbackUrl(const FeedbackMachineInfo& machine,
                             const std::string& device_id,
                             const std::string& source_tag,
                             const std::string& diagnosis_reference,
                             const std::string& third_text,
                             const std::string& configured_version) {
  const base::Deployment& d = base::GetDeployment();
  // The size check keeps size() - 4 from wrapping around on a short id, which would make substr
  // throw. "0123456789abcdef" gives "cdef"; "ab" is used whole.
  const std::string tail =
      device_id.size() > 4 ? device_id.substr(device_id.size() - 4) : device_id;
  const std::string client_info =
      fmt::format("{}|{}|{}", machine.cpu_brand, JoinDisplayAdapters(machine.display_adapters),
                  machine.memory_gib);
  // A configured version replaces the whole text; otherwise versions 5.0 and 5.1 give
  // "5.0|5.1|Zedmont".
  const std::string client_version =
      !configured_version.empty()
          ? configured_version
          : fmt::format("{}|{}|{}", machine.main_version, machine.store_version, "Zedmont");
  const std::string custom_info =
      fmt::format("{}|{}|{}|{}|{}|{}", OrNull(source_tag), OrNull(diagnosis_reference),
                  OrNull(third_text), "null", "null", 0);
  // Values go in as they are: the service reads them that way.
  return fmt::format(
      "{}/product/{}?nickname={}{}&avatar=\"{}{}\"&openid={}&clientInfo={}&clientVersion={}"
      "&osVersion=windows|{}&customInfo={}",
      d.feedback_host, d.feedback_product_id, "隐士", tail, d.feedback_static_host, kAvatarPath,
      device_id, client_info, client_version, machine.system_version, custom_info);
}

// Takes its own copy because it edits the list. An empty list gives an empty text, which leaves
// "cpu||7" in clientInfo.
std::string JoinDisplayAdapters(std::vector<std::string> adapters) {
  std::erase(adapters, std::string());
  // Sorting must come before unique, which drops neighbouring duplicates alone: b, a, b becomes a,
  // b, b and then "a;b".
  std::sort(adapters.begin(), adapters.end());
  adapters.erase(std::unique(adapters.begin(), adapters.end()), adapters.end());
  return fmt::format("{}", fmt::join(adapters, ";"));
}

// The match starts at the first character, so a leading space or an empty link is refused.
bool IsWebLink(std::string_view link) {
  return platform::StartsWithIgnoreCaseAscii(link, "http://") ||
         platform::StartsWithIgnoreCaseAscii(link, "https://");
}

}  // namespace nimbrel
