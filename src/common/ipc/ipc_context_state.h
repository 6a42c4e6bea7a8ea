#pragma once
// Inside of IpcContext, shared by its source files. Detached threads hold it by shared_ptr, so it
// outlives the context object when they do.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_receiver.h"
#include "src/kits/ipc/channel.h"
#include "src/platform/named_mutex.h"

namespace ipc {

struct IpcContext::State : std::enable_shared_from_this<State> {
  std::atomic<int> own_type{0};
  std::atomic<bool> stopped{false};
  std::once_flag init_once;
  std::atomic<bool> stop_done{false};
  std::mutex readiness_mutex;
  std::unique_ptr<platform::NamedMutex> readiness;
  IpcMsgHandler handlers;
  IpcQueryResponser responders;
  IpcReceiver receiver;
  IpcQualityMonitor monitor;
  std::mutex queries_mutex;
  std::set<ipckit::Channel*> waiting_queries;
  // Handler and responder threads still running; Stop waits for them (bounded).
  std::mutex handlers_running_mutex;
  std::condition_variable handlers_done;
  int handlers_running = 0;

  // Runs `work` on a thread of its own, counted in handlers_running.
  void RunHandlerThread(std::function<void()> work);
  bool WaitForHandlers(std::chrono::milliseconds timeout);

  bool Send(IpcPacket packet, uint16_t flags);
  void HandleText(const std::string& text);
  void Dispatch(IpcPacket packet);
  void Respond(const IpcPacket& packet);
  QueryResult RunQuery(int target,
                       int query_id,
                       Json request,
                       std::chrono::milliseconds timeout,
                       uint16_t flags);
};

}  // namespace ipc
