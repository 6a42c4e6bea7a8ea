/*
 * Turns an install-progress record into JSON, reduces its status to one of two stored values, and
 * passes progress on. ForwardProgress ties these together: the reduced copy goes to the saver,
 * while the untouched record is sent to the SDK client in both namespaces.
 */
#include "src/common/ipc/app_state.h"

#include <string_view>

#include "src/common/ipc/client_type.h"

namespace ipc {

namespace {

// Exact, case-sensitive comparison; "installed" does not match "Installed".
bool OneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view item : list) {
    if (s == item)
      return true;
  }
  return false;
}

}  // namespace

// Keys are added in the order in which they must appear, so a new key has to be inserted at its
// place in the sequence. Spelling differs between keys and must be kept as it is.
Json InstallProgressRecord::ToJson() const {
  Json j = Json::object();
  j["pkgname"] = pkgname;
  j["actualPkgname"] = actual_pkgname;
  j["percent"] = percent;
  j["status"] = status;
  j["completedLength"] = completed_length;
  j["totalLength"] = total_length;
  j["downloadSpeed"] = download_speed;
  j["engineProgress"] = engine_progress;
  // From here on the tests ask whether a value is set, not whether it is true: a game_type of 0 or
  // a first_launch of false is still written.
  if (engine_name)
    j["engine_name"] = *engine_name;
  if (game_type)
    j["gameType"] = *game_type;
  if (installing_market)
    j["installing_market"] = *installing_market;
  if (source)
    j["source"] = *source;
  if (code)
    j["code"] = *code;
  if (notify_source)
    j["notify_source"] = *notify_source;
  if (recommend_id)
    j["recommend_id"] = *recommend_id;
  // The nested object holds numbers and uses "completed_length", whereas the outer record holds
  // strings under "completedLength".
  if (progress_info) {
    Json info = Json::object();
    info["percent"] = progress_info->percent;
    info["completed_length"] = progress_info->completed_length;
    info["total_length"] = progress_info->total_length;
    info["download_speed"] = progress_info->download_speed;
    j["progress_info"] = std::move(info);
  }
  if (first_launch)
    j["first_launch"] = *first_launch;
  return j;
}

std::optional<InstallProgressRecord> NormalizeAppState(const InstallProgressRecord& record) {
  const std::string& s = record.status;
  if (OneOf(s, {"Installed", "paused"}))
    return record;
  // The copy changes in status alone; every other field is stored as it came.
  InstallProgressRecord copy = record;
  if (OneOf(s, {"NeedUpdate", "BeginLaunch", "CompleteLaunch", "LaunchError"})) {
    copy.status = "Installed";
    return copy;
  }
  if (OneOf(s, {"BeginInstall", "InstallError", "Installing", "BeginUninstall", "UnInstalling",
                "UnInstallError", "active", "error", "complete"})) {
    copy.status = "paused";
    return copy;
  }
  // Any other status, the empty one included, yields nothing, and the caller then skips the save.
  return std::nullopt;
}

bool ForwardProgress(const InstallProgressRecord& record,
                     const InstallStateSaver& save,
                     IpcContext& context) {
  if (auto normal = NormalizeAppState(record); normal && save) {
    // With the replace handler, invalid UTF-8 in a field becomes the replacement character; the
    // default handler would throw.
    save(normal->pkgname, normal->ToJson().dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  const IpcPacket packet = IpcPacket::Make(context.own_type(), kClientPcplvSdk, kMsgInstallProgress,
                                           record.ToJson(), false);
  // Both results are taken before they are combined. Writing the calls straight into the || would
  // skip the local send whenever the global one succeeded.
  const bool global = context.Send(packet, kSendGlobal);
  const bool local = context.Send(packet, kSendLocal);
  return global || local;
}

}  // namespace ipc
