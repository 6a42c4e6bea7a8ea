#include "src/nimbrel_install/src/impl/install_interface.h"

#include <mutex>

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
  std::shared_lock<std::shared_mutex> lock(g_target_mutex);
  if (g_target)
    f(*g_target);
}

}  // namespace

AppStateMessage ParseAppStateMessage(const ipc::Json& d) {
  AppStateMessage m;
  m.app_id = d.at("app_id").get<std::string>();
  m.state = d.at("state").get<std::string>();
  m.progress = d.at("progress").get<std::string>();
  m.completed_size = d.at("completed_size").get<std::string>();
  m.total_size = d.at("total_size").get<std::string>();
  m.download_speed = d.at("download_speed").get<std::string>();
  m.installing_engine = d.at("is_installing_engine").get<bool>();
  if (d.contains("app_type") && !d["app_type"].is_null())
    m.app_type = d["app_type"].get<int32_t>();
  if (d.contains("engine_name") && !d["engine_name"].is_null()) {
    m.engine_name = d["engine_name"].get<std::string>();
  }
  return m;
}

InstallCtrl ParseInstallCtrl(const ipc::Json& d) {
  InstallCtrl c;
  c.code = d.at("code").get<int32_t>();
  if (d.contains("app_id") && !d["app_id"].is_null())
    c.app_id = d["app_id"].get<std::string>();
  if (d.contains("source") && !d["source"].is_null())
    c.source = d["source"].get<std::string>();
  return c;
}

IInstallNotify::IInstallNotify() {
  {
    std::unique_lock<std::shared_mutex> lock(g_target_mutex);
    g_target = this;
  }
  InitIpc();
}

IInstallNotify::~IInstallNotify() {
  std::unique_lock<std::shared_mutex> lock(g_target_mutex);
  if (g_target == this)
    g_target = nullptr;
}

void IInstallNotify::InitIpc() {
  std::call_once(g_registered, [] {
    auto& ipc = ipc::IpcContext::Instance();
    ipc.RegisterHandler(ipc::kMsgAppState, [](const ipc::IpcPacket& packet) {
      AppStateMessage message;
      try {
        message = ParseAppStateMessage(packet.data);
      } catch (const std::exception& e) {
        NLOG("Json parse error, please check InstallerAppInstallState, {}", e.what());
        return false;
      }
      WithTarget([&](IInstallNotify& t) { t.OnAppNotify(message); });
      return true;
    });
    ipc.RegisterHandler(ipc::kMsgInstallCtrl, [](const ipc::IpcPacket& packet) {
      InstallCtrl ctrl;
      try {
        ctrl = ParseInstallCtrl(packet.data);
      } catch (const std::exception& e) {
        NLOG("Json parse error, please check InstallCtrl, {}", e.what());
        return false;
      }
      WithTarget([&](IInstallNotify& t) { t.OnUserInstallCtrl(ctrl); });
      return true;
    });
    if (Config().install_action == 1) {
      ipc.RegisterResponder(ipc::kQueryStopDownload, [](const ipc::Json& request) {
        std::optional<uint64_t> channel;
        try {
          ipc::QueryStopDownload q = request.get<ipc::QueryStopDownload>();
          channel = q.channel_id;
        } catch (const std::exception&) {
        }
        if (channel && *channel == Config().channel_id.get()) {
          InstallCtrl ctrl{2, Config().app_id.get(), Config().sdk_product.get()};
          WithTarget([&](IInstallNotify& t) { t.OnUserInstallCtrl(ctrl); });
        }
        return ipc::Json(nullptr);
      });
    }
  });
}

}  // namespace nimbrel
