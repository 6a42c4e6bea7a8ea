#pragma once
// Moves reported requests to the event collection server: records each in the event store,
// uploads it on a small worker pool (one TCP connection per event), deletes it when the server
// accepts it, retries failures and reloads waiting rows from the store.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pharox_sdk/src/report/clock.h"
#include "pharox_sdk/src/report/pharox_config.h"
#include "pharox_sdk/src/report/pharox_request.h"
#include "pharox_sdk/src/report/storage.h"
#include "pharox_sdk/src/report/worker_pool.h"

namespace pharox {

// Overrides for tests and tools; unset fields come from the deployment and the system.
struct TransportOptions {
  std::string host;   // empty: the deployment's event_host
  uint16_t port = 0;  // 0: the deployment's event_port
  Clock* clock = nullptr;
  size_t workers = 0;                  // 0: hardware threads clamped to 2..4
  std::shared_ptr<Uploader> uploader;  // null: chosen by transport_type
  std::optional<SessionKey> session;   // unset: the process's session key
  // How long the idle thread sleeps before it looks at the queue and the store again; posted
  // tasks and Stop wake it earlier.
  std::chrono::milliseconds idle_wait{300};
};

class TransportMgr {
 public:
  // The process-wide transport; stopped by the static clean-up when Stop was not called.
  static TransportMgr& Instance();

  explicit TransportMgr(TransportOptions options = {});
  ~TransportMgr();
  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

  // Copies the configuration, starts the transport thread and the workers, and returns once the
  // store is open (or found unusable). Does nothing when already started.
  void Start(const PharoxConfig& config);
  // Lets queued requests drain for at most stop_wait_ms, then ends the thread and the workers.
  void Stop();

  bool running() const { return running_.load(std::memory_order_acquire); }
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  const PharoxConfig& config() const { return config_; }

  // Builds and encodes a request with the transport's key and uploader (call after Start).
  std::shared_ptr<PharoxRequest> MakeRequest(std::string event_code, StringMap params) const;
  // Queues a valid request for the transport thread; any thread.
  void AddPendingRequest(std::shared_ptr<PharoxRequest> request);
  // Queues an event whose package is built later on the transport thread, so that reporting
  // costs the caller only the parameter map. An event that cannot be encoded is dropped there.
  void AddPendingEvent(std::string event_code,
                       StringMap params,
                       int32_t priority,
                       int64_t event_time);

 private:
  using RequestPtr = std::shared_ptr<PharoxRequest>;

  void ThreadMain();
  void RunTasks();
  void TakePending();
  bool EnsureEncoded(PharoxRequest& request) const;
  void MaybeReload();
  void Dispatch();
  void WaitForWork();

  void RunRequest(RequestPtr request);  // on a worker
  void PostTask(std::function<void()> task);
  void OnSuccess(const RequestPtr& request);
  void OnFailure(const RequestPtr& request);
  void RemoveInFlight(const RequestPtr& request);
  void LogRequest(const char* label, const PharoxRequest& request) const;

  TransportOptions options_;
  Clock* clock_;
  std::string host_;
  uint16_t port_;
  size_t workers_;
  PharoxConfig config_;
  RequestContext context_;

  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> exit_{false};
  bool thread_started_ = false;
  std::mutex lifecycle_mutex_;

  // Stop event: signalled by the thread once the queue has drained after Stop.
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool drained_ = false;

  std::mutex task_mutex_;
  std::condition_variable task_cv_;
  std::vector<std::function<void()>> tasks_;
  // The transport thread's own: it has seen Stop, so Stop no longer cuts its waits short.
  bool stop_seen_ = false;

  std::mutex pending_mutex_;
  std::vector<RequestPtr> pending_;

  // Owned by the transport thread.
  std::deque<RequestPtr> send_queue_;
  std::vector<RequestPtr> in_flight_;
  std::unique_ptr<RequestStorage> store_;
  std::optional<std::chrono::steady_clock::time_point> last_reload_;

  std::thread thread_;
  WorkerPool pool_;
};

}  // namespace pharox
