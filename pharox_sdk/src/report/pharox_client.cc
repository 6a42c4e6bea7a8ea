#include "pharox_sdk/src/report/pharox_client.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "pharox_sdk/src/report/clock.h"
#include "pharox_sdk/src/report/device_id.h"
#include "pharox_sdk/src/report/ini_cache.h"
#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "pharox_sdk/src/report/transport_mgr.h"
#include "pharox_sdk/src/report/utils/log/log.h"
#include "pharox_sdk/src/report/utils/pharoxutils.h"
#include "src/common/base/deployment.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace pharox {

namespace {

using ParamsPtr = std::shared_ptr<const ParamMap>;
using GettersPtr = std::shared_ptr<const CommonParamGetters>;

// Process-wide client state. Common parameters and getters are immutable snapshots swapped
// atomically, so Report on any thread never sees a map while it is being changed; replaced
// snapshots are kept so that references handed out by the getters stay valid.
struct ClientState {
  std::mutex mutex;  // serialises InitSDK, UninitSDK and the setters
  PharoxConfig config;
  std::atomic<bool> initialised{false};
  std::atomic<bool> uninitialised{false};
  std::wstring counter_file;  // PharoxConfig\<key>.ini
  std::wstring dt_file;       // DtConfig\<key>.ini
  std::atomic<ParamsPtr> common{std::make_shared<const ParamMap>()};
  std::atomic<GettersPtr> getters{std::make_shared<const CommonParamGetters>()};
  std::vector<ParamsPtr> retired_common;
  std::vector<GettersPtr> retired_getters;
  std::atomic<uint64_t> seq{0};
  std::atomic<TransportMgr*> transport_override{nullptr};
};

ClientState& State() {
  static ClientState* state = new ClientState();  // outlives static clean-up of the transport
  return *state;
}

TransportMgr& Transport() {
  TransportMgr* override_transport = State().transport_override.load(std::memory_order_acquire);
  return override_transport ? *override_transport : TransportMgr::Instance();
}

std::wstring CounterFilePath(const wchar_t* folder, const std::string& app_key) {
  std::wstring path = platform::JoinWindowsPath(
      platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData), L"Zedmont");
  path = platform::JoinWindowsPath(path, folder);
  platform::CreateDirectoryTree(path);
  return platform::JoinWindowsPath(path, platform::Utf8ToWide(app_key) + L".ini");
}

}  // namespace

void PharoxClient::InitSDK(const PharoxConfig& config) {
  ClientState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.initialised.load())
    return;
  // The log first, so that it outlives the transport's static clean-up.
  SdkLog& log = SdkLog::Instance();
  state.config = config;
  if (config.debug)
    state.config.app_key = base::GetDeployment().debug_app_key;
  log.SetEnabled(config.debug);
  InstallSdkLogHook();
  state.counter_file = CounterFilePath(L"PharoxConfig", state.config.app_key);
  state.dt_file = CounterFilePath(L"DtConfig", state.config.app_key);
  Transport().Start(state.config);
  state.uninitialised.store(false);
  state.initialised.store(true, std::memory_order_release);
  PHAROX_LOG(1, "sdk init debug:{}, db path:{}", config.debug ? "true" : "false",
             state.config.db_path);
}

void PharoxClient::UninitSDK() {
  ClientState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.initialised.load() || state.uninitialised.load())
    return;
  state.uninitialised.store(true, std::memory_order_release);
  Transport().Stop();
}

namespace {

std::string BoundCommonValue(const std::string& key, std::string value) {
  if (value.size() <= kMaxCommonParamBytes)
    return value;
  const size_t original = value.size();
  size_t cut = kMaxCommonParamBytes - (sizeof(kTruncatedMarker) - 1);
  // Not inside a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
    --cut;
  value.resize(cut);
  value += kTruncatedMarker;
  PHAROX_LOG(2, "common param {} cut from {} to {} bytes", key, original, value.size());
  return value;
}

}  // namespace

void PharoxClient::set_common_params(const ParamMap& params) {
  ClientState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto merged = std::make_shared<ParamMap>(*state.common.load());
  for (const auto& [key, value] : params)
    (*merged)[key] = BoundCommonValue(key, NormalizeUtf8(value));
  if (merged->find("A3") == merged->end())
    (*merged)["A3"] = PharoxDeviceId();
  const std::string device_id = (*merged)["A3"];
  state.retired_common.push_back(state.common.exchange(std::move(merged)));
  PHAROX_LOG(1, "Live Debug Device Id: {}", device_id);
}

const ParamMap& PharoxClient::common_params() {
  // The snapshot stays alive: replaced ones are kept in retired_common.
  return *State().common.load();
}

void PharoxClient::set_common_param_getters(const CommonParamGetters& getters) {
  ClientState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.retired_getters.push_back(
      state.getters.exchange(std::make_shared<const CommonParamGetters>(getters)));
}

const CommonParamGetters& PharoxClient::common_param_getters() {
  return *State().getters.load();
}

const PharoxConfig& PharoxClient::config() {
  return State().config;
}

const std::string& PharoxClient::PharoxDeviceId() {
  return ProcessDeviceId();
}

void PharoxClient::Report(const std::string& event_code,
                          const ParamMap& params,
                          Pharox::RequestPriority priority) {
  ClientState& state = State();
  if (!state.initialised.load(std::memory_order_acquire) ||
      state.uninitialised.load(std::memory_order_acquire)) {
    PHAROX_LOG(2, "Report without a running SDK. event_code: {}", event_code);
    return;
  }
  const int64_t now = DefaultClock()->NowMillis();
  TransportMgr& transport = Transport();
  // The package (gzip, AES) is built on the transport thread: the caller pays for the map only.
  transport.AddPendingEvent(event_code, PrepareParams(event_code, params, now), priority, now);
}

ParamMap PharoxClient::PrepareParams(const std::string& event_code,
                                     const ParamMap& params,
                                     int64_t now_ms) {
  ClientState& state = State();
  ParamMap out;
  for (const auto& [key, value] : params)
    out[key] = NormalizeUtf8(value);
  const ParamsPtr common = state.common.load();
  for (const auto& [key, value] : *common)
    out[key] = value;

  const std::string now_text = std::to_string(now_ms);
  out["event_time"] = now_text;
  out["event_code"] = event_code;
  out["seq"] = std::to_string(state.seq.fetch_add(1));
  out["log_version"] = kSdkLogVersion;
  out["log_id"] = NewGuidText();
  out["report_count"] = "0";
  out["platform"] = "win";
  out["A3"] = PharoxDeviceId();
  out["A34"] = now_text;
  out["A99"] = "Y";
  IniCache& ini = IniCache::Instance();
  out["A100"] = std::to_string(ini.Increment(state.counter_file, ExecutableFileName(), "logid"));
  out["A50"] = out["A3"];
  out["A67"] = ExecutableFileName();
  out["A88"] = ini.Read(state.dt_file, "seq_time", "timestamp");

  const GettersPtr getters = state.getters.load();
  for (const auto& [key, getter] : *getters) {
    if (getter)
      out[key] = BoundCommonValue(key, NormalizeUtf8(getter()));
  }
  return out;
}

void PharoxClient::SetTransportForTesting(TransportMgr* transport) {
  State().transport_override.store(transport, std::memory_order_release);
}

void PharoxClient::ResetForTesting() {
  ClientState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.config = PharoxConfig();
  state.initialised.store(false);
  state.uninitialised.store(false);
  state.counter_file.clear();
  state.dt_file.clear();
  state.retired_common.push_back(state.common.exchange(std::make_shared<const ParamMap>()));
  state.retired_getters.push_back(
      state.getters.exchange(std::make_shared<const CommonParamGetters>()));
  state.seq.store(0);
  IniCache::Instance().ClearForTesting();
  SdkLog::Instance().SetEnabled(false);
}

}  // namespace pharox
