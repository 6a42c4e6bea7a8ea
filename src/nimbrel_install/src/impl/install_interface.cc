/*
 * Passes messages from the store to whichever front end is registered at the moment. The first
 * registration in the process installs the IPC handlers, and each registration then publishes its
 * front end in one global pointer. A handler parses its JSON before it takes the shared lock, so
 * malformed data never reaches the front end. The destructor takes the same mutex exclusively and
 * so waits for running callbacks.
 */
#include "src/nimbrel_install/src/impl/install_interface.h"

#include <mutex>
#include <shared_mutex>

#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/ipc/ipc_context.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

namespace nimbrel {

namespace {

// The IPC registrations are process-wide and first-wins; they reach whichever front end is alive.
// Callbacks hold the shared lock while they run, so a front end is never destroyed under one.
std::shared_mutex g_target_mutex;
IInstallNotify* g_target = nullptr;
std::once_flag g_registered;

template <typename F>
void WithTarget(F&& f) {
  // The lock is held during the whole call, so a front end must not create or destroy a
  // registration from inside a callback: the thread would wait for itself.
  std::shared_lock<std::shared_mutex> lock(g_target_mutex);
  if (g_target)
    f(*g_target);
}

}  // namespace

AppStateMessage ParseAppStateMessage(const ipc::Json& d) {
  AppStateMessage m;
  // at() throws when a field is missing and get when its type is wrong, so a progress sent as a
  // number is refused. Only app_type and engine_name may be absent or null.
  m.app_id = d.at("app_id").get<std::string>();
  m.state = d.at("state").get<std::string>();
  m.progress = d.at("progress").get<std::string>();
  m.completed_size = d.at("completed_size").get<std::string>();
  m.total_size = d.at("total_size").get<std::string>();
  m.download_speed = d.at("download_speed").get<std::string>();
  m.installing_engine = d.at("is_installing_engine").get<bool>();
  if (d.contains("app_type") && !d["app_type"].is_null())
    m.app_type = base::JsonGet<int32_t>(d["app_type"]);
  if (d.contains("engine_name") && !d["engine_name"].is_null()) {
    m.engine_name = d["engine_name"].get<std::string>();
  }
  return m;
}

InstallCtrl ParseInstallCtrl(const ipc::Json& d) {
  InstallCtrl c;
  c.code = base::JsonGet<int32_t>(d.at("code"));
  if (d.contains("app_id") && !d["app_id"].is_null())
    c.app_id = d["app_id"].get<std::string>();
  if (d.contains("source") && !d["source"].is_null())
    c.source = d["source"].get<std::string>();
  return c;
}

bool InstallNotifyRegistration::DispatchAppState(const ipc::Json& data) {
  AppStateMessage message;
  try {
    message = ParseAppStateMessage(data);
  } catch (const std::exception& e) {
    NLOG("Json parse error, please check InstallerAppInstallState, {}", e.what());
    return false;
  }
  WithTarget([&](IInstallNotify& t) { t.OnAppNotify(message); });
  // True means that the message could be read, even if no front end was there to receive it.
  return true;
}

bool InstallNotifyRegistration::DispatchInstallCtrl(const ipc::Json& data) {
  InstallCtrl ctrl;
  try {
    ctrl = ParseInstallCtrl(data);
  } catch (const std::exception& e) {
    NLOG("Json parse error, please check InstallCtrl, {}", e.what());
    return false;
  }
  WithTarget([&](IInstallNotify& t) { t.OnUserInstallCtrl(ctrl); });
  return true;
}

ipc::Json InstallNotifyRegistration::DispatchStopDownloadQuery(const ipc::Json& request) {
  std::optional<uint64_t> channel;
  if (request.is_object()) {
    auto it = request.find("channel_id");
    // A channel sent as text or as a negative number leaves `channel` empty, and the query then
    // stops nothing.
    if (it != request.end() && it->is_number_unsigned())
      channel = it->get<uint64_t>();
  }
  if (channel && *channel == Config().channel_id.get()) {
    InstallCtrl ctrl{kCtrlStop, Config().app_id.get(), Config().sdk_product.get()};
    WithTarget([&](IInstallNotify& t) { t.OnUserInstallCtrl(ctrl); });
  }
  // The reply is null in every case, so it does not tell the asker whether a stop was passed on.
  return ipc::Json(nullptr);
}

InstallNotifyRegistration::InstallNotifyRegistration(IInstallNotify& target) : target_(&target) {
  std::call_once(g_registered, [] {
    auto& ipc = ipc::IpcContext::Instance();
    ipc.RegisterHandler(ipc::kMsgAppState,
                        [](const ipc::IpcPacket& packet) { return DispatchAppState(packet.data); });
    ipc.RegisterHandler(ipc::kMsgInstallCtrl, [](const ipc::IpcPacket& packet) {
      return DispatchInstallCtrl(packet.data);
    });
    // The action is read once, at the first registration; a later change of it neither adds nor
    // removes this responder.
    if (Config().install_action == kActionDownloadOnly)
      ipc.RegisterResponder(ipc::kQueryStopDownload, DispatchStopDownloadQuery);
  });
  std::unique_lock<std::shared_mutex> lock(g_target_mutex);
  g_target = target_;
}

InstallNotifyRegistration::~InstallNotifyRegistration() {
  std::unique_lock<std::shared_mutex> lock(g_target_mutex);
  // A newer registration may have taken the pointer over; clearing it then would cut off a front
  // end that is still alive.
  if (g_target == target_)
    g_target = nullptr;
}

}  // namespace nimbrel
