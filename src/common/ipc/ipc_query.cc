// Queries: a 9999 envelope carrying {"query_id", "data"} and a private response channel on which
// the answering process sends back a bare JSON text.
#include <mutex>
#include <set>
#include <thread>

#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_context_state.h"
#include "src/common/ipc/ipc_names.h"

namespace ipc {

namespace {

// Keeps a waiting reply channel where Stop can wake it.
class WaitingQuery {
 public:
  // The set holds plain pointers, so this object must be gone before the channel is. The mutex and
  // the set belong to the context state and must outlive it.
  WaitingQuery(std::mutex* mutex, std::set<ipckit::Channel*>* set, ipckit::Channel* channel)
      : mutex_(mutex), set_(set), channel_(channel) {
    std::lock_guard<std::mutex> lock(*mutex_);
    set_->insert(channel_);
  }
  ~WaitingQuery() {
    std::lock_guard<std::mutex> lock(*mutex_);
    set_->erase(channel_);
  }

 private:
  std::mutex* mutex_;
  std::set<ipckit::Channel*>* set_;
  ipckit::Channel* channel_;
};

}  // namespace

// Blocks its worker thread until there is a reply, a stop, a time-out or a failure. The order
// matters: open the reply channel, register it, check for a stop, send, then wait.
QueryResult IpcContext::State::RunQuery(int target,
                                        int query_id,
                                        Json request,
                                        std::chrono::milliseconds timeout,
                                        uint16_t flags) {
  Json data = Json::object();
  data["query_id"] = query_id;
  data["data"] = std::move(request);
  IpcPacket packet = IpcPacket::Make(own_type.load(), target, kMsgQuery, std::move(data), false);
  packet.response_channel = NewResponseChannelName();
  // The reply channel's scope is derived from this same value, so the envelope and the place where
  // the channel is opened agree.
  packet.uac = IsElevatedProcess();
  // Opened before the send, because the target may answer at once and needs a channel to answer
  // on.
  auto reply_channel = ipckit::Channel::Connect(*packet.response_channel, ipckit::Mode::kReceiver,
                                                ScopeOf(*packet.uac));
  if (!reply_channel) {
    NLOG("ipc query {} to {} failed, no reply channel", query_id, target);
    return {QueryOutcome::kSendFailed, std::nullopt};
  }
  // Declared after reply_channel and therefore destroyed before it: on every return the pointer
  // leaves the set while the channel still exists.
  WaitingQuery waiting(&queries_mutex, &waiting_queries, reply_channel.get());
  // A stop that came before the registration had no channel to wake and is caught here; a later
  // one finds the channel in the set.
  if (stopped.load())
    return {QueryOutcome::kStopped, std::nullopt};
  if (!Send(packet, flags)) {
    NLOG("ipc query {} to {} failed, send failed", query_id, target);
    return {QueryOutcome::kSendFailed, std::nullopt};
  }
  const auto sent_at = std::chrono::steady_clock::now();
  for (;;) {
    // Worked out anew in each round, so early wake-ups do not stretch the time-out: with 300 ms
    // and a wake-up after 120 ms, the next wait is at most 180 ms. The steady clock keeps changes
    // of the system time out of it.
    const auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - sent_at);
    std::optional<std::string> text;
    if (left.count() > 0)
      text = reply_channel->Receive(std::min(left, IpcContext::kQueryWait));
    // An absent or empty text is no answer and falls through to the tests below. A real one is
    // taken first, even if a stop or the time-out came meanwhile.
    if (text && !text->empty()) {
      std::string error;
      std::optional<Json> reply = base::ParseOrderedJson(*text, &error);
      if (!reply) {
        NLOG("ipc query {} reply parse error, {}", query_id, error);
        return {QueryOutcome::kBadReply, std::nullopt};
      }
      // A JSON null from the peer still counts as a reply: the optional then holds a null value
      // and is not empty.
      return {QueryOutcome::kReply, std::move(*reply)};
    }
    if (stopped.load())
      return {QueryOutcome::kStopped, std::nullopt};
    if (std::chrono::steady_clock::now() - sent_at > timeout) {
      NLOG("ipc query {} to {} timed out", query_id, target);
      return {QueryOutcome::kTimedOut, std::nullopt};
    }
  }
}

std::future<QueryResult> IpcContext::QueryWithOutcome(int target,
                                                      int query_id,
                                                      Json request,
                                                      std::chrono::milliseconds timeout,
                                                      uint16_t flags) {
  std::promise<QueryResult> promise;
  std::future<QueryResult> future = promise.get_future();
  // A counted worker, as handlers are: dropping the future never blocks the caller, and Stop
  // waits for it (the query ends at its time-out or at the stop).
  State& s = *state_;
  // The captured state pointer keeps the state alive until the query ends, even if the context
  // goes first. A promise cannot be copied, so it sits in a shared_ptr, which leaves the lambda
  // copyable.
  s.RunHandlerThread([state = state_,
                      promise = std::make_shared<std::promise<QueryResult>>(std::move(promise)),
                      target, query_id, request = std::move(request), timeout, flags]() mutable {
    promise->set_value(state->RunQuery(target, query_id, std::move(request), timeout, flags));
  });
  return future;
}

// Runs the same query but passes on only the reply, so a failed send, a stop, a time-out and an
// unreadable answer all arrive as nullopt.
std::future<std::optional<Json>> IpcContext::Query(int target,
                                                   int query_id,
                                                   Json request,
                                                   std::chrono::milliseconds timeout,
                                                   uint16_t flags) {
  std::promise<std::optional<Json>> promise;
  std::future<std::optional<Json>> future = promise.get_future();
  State& s = *state_;
  s.RunHandlerThread([state = state_,
                      promise =
                          std::make_shared<std::promise<std::optional<Json>>>(std::move(promise)),
                      target, query_id, request = std::move(request), timeout, flags]() mutable {
    promise->set_value(state->RunQuery(target, query_id, std::move(request), timeout, flags).reply);
  });
  return future;
}

}  // namespace ipc
