#pragma once
// The process-wide IPC context: own client type, readiness mutex, handler and responder
// registries, receiving thread and statistics. Init once, Stop once; stop is final.
//
//   ipc::IpcContext::Instance().Init(ipc::kClientInstaller);
//   ipc::IpcContext::Instance().RegisterHandler(ipc::kMsgAppState, [](const ipc::IpcPacket& p)
//   {...}); ipc::IpcContext::Instance().Send(
//       ipc::IpcPacket::Make(own, ipc::kClientAppStore, ipc::kMsgStoreUrl, {{"content", url}},
//       true), ipc::kSendGlobal);
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "src/common/ipc/ipc_packet.h"
#include "src/common/ipc/quality_monitor.h"
#include "src/common/ipc/registries.h"

namespace ipc {

enum class QueryOutcome { kReply, kStopped, kSendFailed, kTimedOut, kBadReply };

struct QueryResult {
  QueryOutcome outcome = QueryOutcome::kTimedOut;
  std::optional<Json> reply;
};

class IpcContext {
 public:
  // How long Stop waits for the receiving thread.
  static constexpr std::chrono::milliseconds kStopBound{4000};
  // A query waits this long at a time for its reply.
  static constexpr std::chrono::milliseconds kQueryWait{1000};

  // Created on first use, never destroyed (detached handler threads may outlive main).
  static IpcContext& Instance();

  IpcContext();
  ~IpcContext();  // stops
  IpcContext(const IpcContext&) = delete;
  IpcContext& operator=(const IpcContext&) = delete;

  // Once: own type, receiving channel (global namespace when elevated), readiness mutex.
  void Init(int own_type);
  // Init with the namespace chosen by the caller instead of by elevation.
  void InitWithNamespaceForTesting(int own_type, bool global);
  // Once: ends the receiving thread (up to kStopBound), releases the readiness mutex and merges
  // the statistics into the registry.
  void Stop();

  int own_type() const;
  bool stopped() const;
  // True while a message handler or query responder thread runs.
  bool HandlersRunning() const;
  bool receiving() const;

  // False when the id already has one.
  bool RegisterHandler(int msg_id, MsgHandler handler);
  bool RegisterResponder(int query_id, QueryResponder responder);

  // Send flags: kSendGlobal, kSendLocal or kSendAutoNamespace.
  bool Send(IpcPacket packet, uint16_t flags);

  // A query to the target type; the future holds the reply, or nothing after a stop, a failed
  // send or the timeout.
  std::future<std::optional<Json>> Query(int target,
                                         int query_id,
                                         Json request,
                                         std::chrono::milliseconds timeout,
                                         uint16_t flags);
  // Same, with the reason when there is no reply.
  std::future<QueryResult> QueryWithOutcome(int target,
                                            int query_id,
                                            Json request,
                                            std::chrono::milliseconds timeout,
                                            uint16_t flags);

  const IpcQualityMonitor& quality_monitor() const;

  // The receive path after the transport: parse, count, filter, dispatch. Exposed for tests.
  void HandleTextForTesting(const std::string& text);

 private:
  struct State;
  void InitImpl(int own_type, bool global);
  std::shared_ptr<State> state_;
};

}  // namespace ipc
