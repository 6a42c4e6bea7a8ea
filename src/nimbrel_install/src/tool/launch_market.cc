#include "src/nimbrel_install/src/tool/launch_market.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "src/common/base/command_line_builder.h"
#include "src/common/base/desktop_integration.h"
#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/url.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_packet.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"

namespace nimbrel {

namespace {

// The member `key` of a JSON text, dumped compactly; "" when absent or unreadable.
std::string MemberOf(const std::string& text, const char* key) {
  // No JSON text is an ordinary state, so it returns before the parser could log a failure.
  if (text.empty())
    return "";
  std::string error;
  std::optional<nlohmann::json> j = base::ParseJson(text, &error);
  if (!j) {
    NLOG("json parse fail, message: {}", error);
    return "";
  }
  const nlohmann::json* member = base::FindJsonMember(*j, key);
  // The result is JSON text, not a plain value: a string member keeps its quotes, and
  // {"extra_info":{"a":1}} gives {"a":1}.
  return member ? member->dump() : "";
}

}  // namespace

std::string GetExtraInfo() {
  return MemberOf(Config().install_json_copy.get(), "extra_info");
}
std::string GetReportInfo() {
  return MemberOf(Config().install_json_copy.get(), "report_info");
}

std::string GetApkChannel() {
  // Parses twice: extra_info comes back as text and is parsed again to reach the key inside it.
  std::string extra = GetExtraInfo();
  if (extra.empty())
    return "";
  std::string error;
  std::optional<nlohmann::json> j = base::ParseJson(extra, &error);
  if (!j) {
    NLOG("json parse fail, message: {}", error);
    return "";
  }
  return base::JsonMember<std::string>(*j, "apk_channel").value_or("");
}

std::string BuildInstallAndNotifyUrl(const InstallerState& state) {
  const GlobalConfig& c = Config();
  return fmt::format(
      "nimbrel://app/installAndNoticeDownloader?plv_downloader_channel_id={}&pkgname={}&game_type="
      "{}&apk_channel={}&silent=1&client_type={}",
      c.channel_id.get(), c.app_id.get(), state.app_type, GetApkChannel(), c.client_type.get());
}

std::string BuildAppLaunchUrl(const InstallerState& state) {
  const GlobalConfig& c = Config();
  // A pullup_type of 2 forces silent mode; otherwise install_priority must be 1. With pullup_type
  // 1 and install_priority 0 the result is 0.
  int silent = c.pullup_type == 2 ? 1 : (state.install_priority == 1 ? 1 : 0);
  // The two JSON parts are encoded because a raw & or = in them would split the query.
  return fmt::format(
      "nimbrel://app/callAppAutoAdaptiveEnv?plv_downloader_channel_id={}&pkgname={}&game_type={}&"
      "extra_info={}&report_info={}&silent={}&app_pullup_type={}&client_type={}",
      c.channel_id.get(), c.app_id.get(), state.app_type, base::UrlEncode(GetExtraInfo()),
      base::UrlEncode(GetReportInfo()), silent, c.app_pullup_type == 2 ? 1 : 0,
      c.client_type.get());
}

std::string BuildWindowActiveUrl() {
  const GlobalConfig& c = Config();
  return fmt::format(
      "nimbrel://client/windowActive?plv_downloader_channel_id={}&report_info={}&silent={}&"
      "client_type={}",
      c.channel_id.get(), base::UrlEncode(GetReportInfo()), c.pullup_type == 2 ? 1 : 0,
      c.client_type.get());
}

bool LaunchMarketEx(const std::string& url) {
  const GlobalConfig& config = Config();
  if (platform::IsProcessRunning(L"NimbrelStore.exe")) {
    auto& ipc = ipc::IpcContext::Instance();
    // An own type of 0 counts as not set, and the packet then names the installer as sender.
    int own = ipc.own_type() ? ipc.own_type() : ipc::kClientInstaller;
    ipc::IpcPacket packet = ipc::IpcPacket::Make(own, ipc::kClientAppStore, ipc::kMsgStoreUrl,
                                                 {{"content", url}}, true);
    // A failed send is not final: control falls through and the store is started with the same
    // URL.
    if (ipc.Send(std::move(packet), ipc::kSendGlobal))
      return true;
    NLOG("ipc pseudo protocol fail, protocol_string: {}", url);
  }
  base::CommandLineMap args{{"from", "1002"}, {"pseudo-protocol", url}};
  if (config.pullup_type != 1)
    args["silent"] = "";
  std::wstring store = platform::JoinWindowsPath(
      base::ProductLocations::Instance().GetVersionedFolder(base::kComponentStore),
      L"NimbrelStore.exe");
  uint32_t error = base::ShellOpenFile(store, base::BuildCommandLine(args), false);
  if (error != 0) {
    NLOG("execute store fail, error_code: {}, protocol_string: {}", error, url);
    return false;
  }
  return true;
}

bool InstallAndNotify(const InstallerState& state) {
  return LaunchMarketEx(BuildInstallAndNotifyUrl(state));
}

void LaunchMarket(const InstallerState& state) {
  const GlobalConfig& config = Config();
  // A URL given by the configuration wins over both builders and is passed on unchanged.
  std::string url = config.client_pseudo_protocol;
  if (url.empty())
    url = config.IsAppInstallRequest() ? BuildAppLaunchUrl(state) : BuildWindowActiveUrl();
  bool launched = LaunchMarketEx(url);
  // Reported after the attempt, so failed launches are recorded too.
  EventReporter::ReportLaunchStore(launched, url);
}

}  // namespace nimbrel
