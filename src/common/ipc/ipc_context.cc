/*
 * Connects a process to its peers: it receives packets on a channel named after its type, hands
 * them to registered handlers or responders, and sends packets to other types. Received text is
 * parsed, counted, filtered and then run on a thread of its own, so slow work does not hold up the
 * receiving thread. Everything lives in one shared State, which those threads keep alive. Init
 * works once and not after Stop, and Stop winds down in a fixed order that ends with saving the
 * statistics.
 */
#include "src/common/ipc/ipc_context.h"

#include <thread>

#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/filter.h"
#include "src/common/ipc/ipc_context_state.h"
#include "src/common/ipc/ipc_names.h"
#include "src/platform/text.h"

namespace ipc {

namespace {

constexpr wchar_t kDefaultRootKey[] = L"SOFTWARE\\Zedmont\\Nimbrel";

// An empty product root key falls back to the default, so the statistics are not merged under an
// empty path.
std::wstring StatisticsRootKey() {
  const std::wstring& root = base::ProductLocations::Instance().root_key();
  return root.empty() ? std::wstring(kDefaultRootKey) : root;
}

}  // namespace

IpcContext& IpcContext::Instance() {
  static IpcContext* context = new IpcContext();
  return *context;
}

IpcContext::IpcContext() : state_(std::make_shared<State>()) {}

IpcContext::~IpcContext() {
  Stop();
}

void IpcContext::Init(int own_type) {
  InitImpl(own_type, IsElevatedProcess());
}

void IpcContext::InitWithNamespaceForTesting(int own_type, bool global) {
  InitImpl(own_type, global);
}

// The once flag is spent even when the body returns early, so after an unknown type or an earlier
// Stop a second Init does nothing. The own type is stored before the receiver starts because
// Dispatch compares packets with it.
void IpcContext::InitImpl(int own_type, bool global) {
  std::call_once(state_->init_once, [&] {
    State& s = *state_;
    if (s.stop_done.load())
      return;  // stop is final
    s.own_type.store(own_type);
    s.stopped.store(false);
    if (ClientTypeName(own_type) == "UNKNOWN")
      return;
    // The receiver is a member of the State, so callbacks holding a shared_ptr would form a cycle
    // and the State could not be freed. With the weak pointer, a vanished State reads as stopped
    // and late texts are ignored.
    std::weak_ptr<State> weak = state_;
    const bool started = s.receiver.Start(
        ChannelName(own_type), ScopeOf(global),
        [weak] {
          auto locked = weak.lock();
          return !locked || locked->stopped.load();
        },
        [weak](const std::string& text) {
          if (auto locked = weak.lock())
            locked->HandleText(text);
        });
    if (!started)
      NLOG("ipc receiver start failed, channel {}", ChannelName(own_type));
    uint32_t error = 0;
    // Peers test for this mutex before they send, so it is created after the receiver's Start call
    // and not before.
    std::lock_guard<std::mutex> lock(s.readiness_mutex);
    s.readiness = platform::NamedMutex::Create(ReadinessName(own_type, global), true, &error);
    if (!s.readiness)
      NLOG("create ipc ready mutex failed, error {}", error);
  });
}

void IpcContext::Stop() {
  State& s = *state_;
  // Set before anything is waited for: from here on Send refuses and the receiver's stop callback
  // returns true. A second call to Stop returns at the exchange below without waiting for the
  // first.
  s.stopped.store(true);
  if (s.stop_done.exchange(true))
    return;
  {
    // The set holds raw channel pointers, so its mutex is held while they are walked and
    // interrupted.
    std::lock_guard<std::mutex> lock(s.queries_mutex);
    for (ipckit::Channel* waiting : s.waiting_queries)
      waiting->Interrupt();
  }
  if (s.receiver.running() && !s.receiver.Stop(kStopBound)) {
    NLOG("ipc receiving thread did not end within {} ms", kStopBound.count());
  }
  // A handler that is still running (a store's stop waits for the pipeline) ends before the
  // process tears down what it uses.
  if (!s.WaitForHandlers(kStopBound))
    NLOG("ipc handlers still running after {} ms", kStopBound.count());
  {
    std::lock_guard<std::mutex> lock(s.readiness_mutex);
    s.readiness.reset();
  }
  // Merged last, so that packets counted while the receiver and the handlers were ending are still
  // included.
  s.monitor.MergeIntoRegistry(StatisticsRootKey());
}

int IpcContext::own_type() const {
  return state_->own_type.load();
}
bool IpcContext::HandlersRunning() const {
  std::lock_guard<std::mutex> lock(state_->handlers_running_mutex);
  return state_->handlers_running > 0;
}

bool IpcContext::stopped() const {
  return state_->stopped.load();
}
bool IpcContext::receiving() const {
  return state_->receiver.running();
}

bool IpcContext::RegisterHandler(int msg_id, MsgHandler handler) {
  return state_->handlers.Register(msg_id, std::move(handler));
}

bool IpcContext::RegisterResponder(int query_id, QueryResponder responder) {
  return state_->responders.Register(query_id, std::move(responder));
}

bool IpcContext::Send(IpcPacket packet, uint16_t flags) {
  return state_->Send(std::move(packet), flags);
}

const IpcQualityMonitor& IpcContext::quality_monitor() const {
  return state_->monitor;
}

void IpcContext::HandleTextForTesting(const std::string& text) {
  state_->HandleText(text);
}

// A non-zero high byte of the flags means the namespace is given by the low byte: 0x0101 is
// global, 0x0100 is local. With a zero high byte the low byte is ignored and global is taken if
// the target is ready there, otherwise local. An untested type such as 20001 counts as ready, so
// it resolves to global.
bool IpcContext::State::Send(IpcPacket p, uint16_t flags) {
  if (ClientTypeName(p.to) == "UNKNOWN")
    return false;
  if (stopped.load())
    return false;
  bool global = (flags & 0xff) != 0;
  if ((flags >> 8) == 0)
    global = IsTargetReady(p.to, true);
  // Refusals up to here happen before the transport and leave no trace in the statistics.
  if (!IsTargetReady(p.to, global))
    return false;
  auto sender = ipckit::Channel::Connect(ChannelName(p.to), ipckit::Mode::kSender, ScopeOf(global));
  // Stamped again after connecting, so the receiver's measured cost does not include the time
  // since Make or the connect itself.
  p.send_time_us = NowMicros();
  const bool sent = sender && sender->Send(p.Serialize());
  monitor.CountSend({p.from, p.to, p.msg_id}, sent);
  return sent;
}

void IpcContext::State::HandleText(const std::string& text) {
  std::string error;
  std::optional<IpcPacket> packet = IpcPacket::Parse(text, &error);
  if (!packet) {
    NLOG("ipc packet parse error, {}", error);
    return;
  }
  // Counted before filtering, so packets that Dispatch drops are in the statistics too. A packet
  // without a send time has no cost to measure and is left out.
  if (packet->send_time_us) {
    monitor.CountReceive({packet->from, packet->to, packet->msg_id},
                         NowMicros() - *packet->send_time_us);
  }
  Dispatch(std::move(*packet));
}

void IpcContext::State::Dispatch(IpcPacket packet) {
  if (Filtered(packet, own_type.load(), OwnProcessId()))
    return;
  // A non-empty response channel alone makes the packet a query, whatever its msg_id, and message
  // handlers do not see it.
  if (packet.response_channel && !packet.response_channel->empty()) {
    Respond(packet);
    return;
  }
  std::optional<MsgHandler> handler = handlers.Find(packet.msg_id);
  if (!handler)
    return;
  // Each packet gets its own thread, so handlers for two packets may overlap and finish in either
  // order.
  RunHandlerThread(
      [handler = std::move(*handler), packet = std::move(packet)] { handler(packet); });
}

void IpcContext::State::RunHandlerThread(std::function<void()> work) {
  {
    // Counted before the thread exists; counting inside it would let Stop see zero and return
    // while the work was about to begin.
    std::lock_guard<std::mutex> lock(handlers_running_mutex);
    ++handlers_running;
  }
  // Detached, but counted: Stop waits for it, and it holds the state alive while it runs.
  std::thread([self = shared_from_this(), work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(self->handlers_running_mutex);
    --self->handlers_running;
    self->handlers_done.notify_all();
  }).detach();
}

// Returns at once when nothing runs, and false when the timeout passes with work still running.
bool IpcContext::State::WaitForHandlers(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(handlers_running_mutex);
  return handlers_done.wait_for(lock, timeout, [this] { return handlers_running == 0; });
}

// The packet's data wraps the real request, as in {"query_id":50001,"data":{"channel_id":5}}; the
// responder for 50001 gets only the inner object. An unregistered query id gets no reply, so the
// asking side runs into its own timeout.
void IpcContext::State::Respond(const IpcPacket& packet) {
  std::string error;
  std::optional<int> query_id = base::JsonMember<int>(packet.data, "query_id", &error);
  const Json* data = query_id ? base::FindJsonMember(packet.data, "data", &error) : nullptr;
  if (!data) {
    NLOG("ipc query parse error, {}", error);
    return;
  }
  // Copied because the packet belongs to the caller and may be gone when the responder's thread
  // runs.
  Json inner = *data;
  std::optional<QueryResponder> responder = responders.Find(*query_id);
  if (!responder)
    return;
  // The asker's elevation tells which namespace its response channel is in; without the field,
  // global is assumed.
  const bool global = packet.uac.value_or(true);
  RunHandlerThread([responder = std::move(*responder), inner = std::move(inner),
                    channel = *packet.response_channel, global] {
    // The reply is the bare JSON text, not a packet, so it carries no sender, target or send time.
    const std::string reply = responder(inner).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto sender = ipckit::Channel::Connect(channel, ipckit::Mode::kSender, ScopeOf(global));
    if (!sender || !sender->Send(reply))
      NLOG("ipc query reply not delivered, {}", channel);
  });
}

}  // namespace ipc
