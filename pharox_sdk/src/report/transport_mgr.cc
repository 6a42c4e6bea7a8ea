/*
 * Runs one transport thread that owns the send queue, the in-flight list and the store, and a pool
 * of workers that do the blocking uploads. Callers only append to a pending list under its mutex;
 * the transport thread takes that list over, records the requests in the store and hands them to
 * workers while slots are free. A worker never touches the queue or the store: it posts the
 * outcome back as a task, which the transport thread runs on a later pass. Start has to come
 * before requests are built, since it fills in the key and the uploader, and after Stop a further
 * Start does nothing.
 */
#include "pharox_sdk/src/report/transport_mgr.h"

#include <algorithm>

#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "src/common/base/deployment.h"

namespace pharox {

namespace {

// Compared with the report count, which is raised before each upload: after a failure, counts 1
// and 2 retry at once and 3 leaves the request to the store.
constexpr uint32_t kImmediateAttempts = 3;
constexpr auto kReloadInterval = std::chrono::seconds(5);
// The one decoded result that counts as a refusal; RunRequest takes every other value as accepted.
constexpr int32_t kRejected = -1;

}  // namespace

TransportMgr& TransportMgr::Instance() {
  static TransportMgr instance;
  return instance;
}

// options_ is declared first in the class, so it is already filled when the initializers after it
// read it.
TransportMgr::TransportMgr(TransportOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : DefaultClock()),
      port_(options_.port),
      workers_(options_.workers ? options_.workers : WorkerPool::DefaultSize()) {
  context_.clock = clock_;
  context_.session = options_.session ? *options_.session : ProcessSessionKey();
}

TransportMgr::~TransportMgr() {
  Stop();
}

void TransportMgr::Start(const PharoxConfig& config) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (thread_started_)
    return;
  thread_started_ = true;
  config_ = config;
  const auto& deployment = base::GetDeployment();
  host_ = options_.host.empty() ? deployment.event_host : options_.host;
  if (port_ == 0)
    port_ = deployment.event_port;
  context_.app_key = config_.app_key;
  // The lambda reads running() at the time of the call, so an upload under way can notice Stop.
  context_.uploader = options_.uploader
                          ? options_.uploader
                          : MakeUploader(config_.transport_type, [this] { return running(); });

  // Set before the thread starts: a first pass that read false would take it for a Stop and leave
  // the loop as soon as nothing was queued.
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this] { ThreadMain(); });
  pool_.Start(workers_);
  while (!started_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Ends in two stages. Clearing running_ lets the thread finish what is queued while this call
// waits for drained_; exit_ then ends the loop even if uploads are still out. An outcome posted
// after the loop has ended is never run, so the row of such a request stays in the store.
void TransportMgr::Stop() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (stopped_.load() || !thread_started_)
    return;
  {
    // Under the lock the thread waits with, so that a thread about to wait sees it.
    std::lock_guard<std::mutex> task_lock(task_mutex_);
    running_.store(false, std::memory_order_release);
  }
  task_cv_.notify_all();
  {
    std::unique_lock<std::mutex> stop_lock(stop_mutex_);
    // A negative stop_wait_ms counts as 0. The predicate is tested before sleeping, so a drain
    // that finished earlier is not missed.
    stop_cv_.wait_for(stop_lock, std::chrono::milliseconds(std::max(0, config_.stop_wait_ms)),
                      [this] { return drained_; });
  }
  {
    std::lock_guard<std::mutex> task_lock(task_mutex_);
    exit_.store(true, std::memory_order_release);
  }
  task_cv_.notify_all();
  thread_.join();
  pool_.Stop();
  stopped_.store(true, std::memory_order_release);
}

std::shared_ptr<PharoxRequest> TransportMgr::MakeRequest(std::string event_code,
                                                         StringMap params) const {
  return MakePharoxRequest(std::move(event_code), std::move(params), context_);
}

void TransportMgr::AddPendingRequest(std::shared_ptr<PharoxRequest> request) {
  if (!request)
    return;
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_.push_back(std::move(request));
}

void TransportMgr::AddPendingEvent(std::string event_code,
                                   StringMap params,
                                   int32_t priority,
                                   int64_t event_time) {
  auto request =
      std::make_shared<PharoxRequest>(std::move(event_code), std::move(params), context_.uploader);
  request->set_priority(priority);
  request->set_event_time(event_time);
  AddPendingRequest(std::move(request));
}

// Builds the package of an event queued by AddPendingEvent; false when it cannot be encoded.
bool TransportMgr::EnsureEncoded(PharoxRequest& request) const {
  if (request.valid())
    return true;
  request.Encode(context_);
  if (request.valid())
    return true;
  PHAROX_LOG(3, "MakePharoxRequest FAILED. event_code: {}", request.event_code());
  NotifyDroppedEvent(request.event_code(), request.last_encode_status() == EncodeStatus::kTooLarge
                                               ? "too large for a frame"
                                               : "cannot be encoded");
  return false;
}

void TransportMgr::ThreadMain() {
  if (config_.enable_storage != 0) {
    store_ = std::make_unique<RequestStorage>(
        [this](std::string code, StringMap params) {
          return MakeRequest(std::move(code), std::move(params));
        },
        clock_);
    // When Init fails the transport goes on without a store: uploads and immediate retries still
    // work, but nothing is kept for a later run.
    if (!store_->Init(config_.db_path, config_)) {
      PHAROX_LOG(3, "Storage init failed");
      store_.reset();
    }
  }
  started_.store(true, std::memory_order_release);

  while (!exit_.load(std::memory_order_acquire)) {
    // Outcomes run first because they free in-flight slots that Dispatch can fill again in the
    // same pass.
    RunTasks();
    // Read once, before TakePending. Read after it, a request queued just before Stop could miss
    // the take, and the drained check would still end the loop without sending it.
    const bool running = this->running();
    if (!running)
      stop_seen_ = true;
    TakePending();
    if (running)
      MaybeReload();
    Dispatch();
    if (!running && send_queue_.empty() && in_flight_.empty()) {
      {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        drained_ = true;
      }
      stop_cv_.notify_all();
      break;
    }
    WaitForWork();
  }

  // Whatever arrived too late for an upload waits in the store for the next run.
  std::vector<RequestPtr> left;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    left.swap(pending_);
  }
  for (const auto& request : left) {
    if (!EnsureEncoded(*request))
      continue;
    int64_t id = 0;
    if (store_ && store_->RecordRequest(*request, /*running=*/false, &id))
      request->set_id(id);
  }
  store_.reset();
}

// Swaps the list out so that tasks run without task_mutex_. Workers can post meanwhile, and what
// they post waits for the next pass.
void TransportMgr::RunTasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(task_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks)
    task();
}

// An event that cannot be encoded is neither stored nor sent. One that the store fails to record
// is still sent, only without a row id from here.
void TransportMgr::TakePending() {
  std::vector<RequestPtr> taken;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    taken.swap(pending_);
  }
  for (auto& request : taken) {
    if (!EnsureEncoded(*request))
      continue;
    int64_t id = 0;
    if (store_ && store_->RecordRequest(*request, /*running=*/true, &id))
      request->set_id(id);
    send_queue_.push_back(std::move(request));
  }
}

// duration_cast cuts off fractions, so 4.9 seconds count as 4 and wait, while 5.0 reload.
// last_reload_ is set only when the load goes ahead, so a pass that finds the workers busy tries
// again on the next pass, not a full interval later.
void TransportMgr::MaybeReload() {
  if (!store_)
    return;
  const auto now = clock_->MonotonicNow();
  // The first pass takes at once what earlier runs left (failed, or killed before sending): a run
  // of the installed product lasts under a second and would never reach the interval.
  if (last_reload_ &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *last_reload_) < kReloadInterval) {
    return;
  }
  // With 2 workers, one request queued and one in flight already make 2, so stored rows wait
  // behind fresh ones.
  if (send_queue_.size() + in_flight_.size() >= workers_)
    return;
  last_reload_ = now;
  for (auto& request : store_->LoadPendingRequests())
    send_queue_.push_back(std::move(request));
}

// A request keeps its slot from here until it succeeds or fails for good, immediate retries
// included. With 2 workers and 5 requests queued, 2 are posted and 3 stay.
void TransportMgr::Dispatch() {
  while (!send_queue_.empty() && in_flight_.size() < workers_) {
    RequestPtr request = std::move(send_queue_.front());
    send_queue_.pop_front();
    in_flight_.push_back(request);
    pool_.Post([this, request] { RunRequest(request); });
  }
}

void TransportMgr::WaitForWork() {
  // Posted tasks and Stop wake the thread early.
  std::unique_lock<std::mutex> lock(task_mutex_);
  // Without stop_seen_ the condition would stay true for the whole drain and the loop would spin.
  // Newly queued requests do not notify, so they can wait up to idle_wait.
  task_cv_.wait_for(lock, options_.idle_wait, [this] {
    return !tasks_.empty() || exit_.load(std::memory_order_acquire) || (!running() && !stop_seen_);
  });
}

void TransportMgr::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(task_mutex_);
    tasks_.push_back(std::move(task));
  }
  task_cv_.notify_all();
}

void TransportMgr::RunRequest(RequestPtr request) {
  request->IncrementReportCount();
  if (!request->valid()) {
    PHAROX_LOG(1, "Run_Request: [valid]");
    PostTask([this, request] { OnFailure(request); });
    return;
  }
  LogRequest("Run_Request", *request);
  std::string response;
  if (!request->uploader()->Upload(host_, port_, request->content(), &response)) {
    LogRequest("DoRequest_Failed", *request);
    PostTask([this, request] { OnFailure(request); });
    return;
  }
  bool accepted = true;
  // The upload itself went through, so an empty or undecodable answer is not retried; a retry
  // would send the event again.
  if (response.empty()) {
    LogRequest("Reponse_Empty_As_Success", *request);
  } else if (auto result = DecodeResponseResult(response, context_.session.key); !result) {
    LogRequest("Reponse_Parse_Failed_As_Success", *request);
  } else {
    accepted = *result != kRejected;
  }
  if (accepted) {
    PostTask([this, request] { OnSuccess(request); });
  } else {
    PostTask([this, request] { OnFailure(request); });
  }
}

// Runs as a posted task on the transport thread, which is why in_flight_ and store_ need no lock
// here.
void TransportMgr::OnSuccess(const RequestPtr& request) {
  if (store_)
    store_->DeleteRequest(request->id());
  RemoveInFlight(request);
  LogRequest("Request_Succeed", *request);
}

void TransportMgr::OnFailure(const RequestPtr& request) {
  // The new count becomes part of the package, so the next upload and the stored row both carry
  // it. The added text can also push a package over the frame limit.
  request->SetParam("report_count", std::to_string(request->report_count()));
  if (request->Encode(context_) == EncodeStatus::kTooLarge) {
    // It can never be sent; keeping it would only fail again.
    RemoveInFlight(request);
    if (store_)
      store_->DeleteRequest(request->id());
    LogRequest("Request_Dropped_Too_Large", *request);
    NotifyDroppedEvent(request->event_code(), "too large for a frame");
    return;
  }
  // Logged before a retry is posted: from then on a worker owns the request.
  LogRequest("Request_Failed", *request);
  // A fresh request gets three attempts in a row. One reloaded with a count of 3 fails next at 4,
  // so it gets a single attempt per reload.
  if (request->report_count() < kImmediateAttempts) {
    if (store_)
      store_->UpdateRequest(*request);
    pool_.Post([this, request] { RunRequest(request); });
  } else {
    // The slot is freed and the row waits for MaybeReload. Without a store the request is dropped
    // here.
    RemoveInFlight(request);
    if (store_)
      store_->UpdateFailedRequest(*request);
  }
}

// Compares pointers, so two requests with equal contents are told apart.
void TransportMgr::RemoveInFlight(const RequestPtr& request) {
  auto it = std::find(in_flight_.begin(), in_flight_.end(), request);
  if (it != in_flight_.end())
    in_flight_.erase(it);
}

void TransportMgr::LogRequest(const char* label, const PharoxRequest& request) const {
  PHAROX_LOG(1, "{}", RequestLogLine(label, request));
}

}  // namespace pharox
