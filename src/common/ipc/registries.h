#pragma once
// Handler and responder registries: one callable per id, the first registration wins.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "src/common/ipc/ipc_packet.h"

namespace ipc {

template <typename Callable>
class IdRegistry {
 public:
  bool Register(int id, Callable callable) {
    if (!callable)
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.emplace(id, std::move(callable)).second;
  }
  // A copy, so that the caller runs it without the lock.
  std::optional<Callable> Find(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end())
      return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, Callable> map_;
};

using MsgHandler = std::function<bool(const IpcPacket&)>;
using QueryResponder = std::function<Json(const Json&)>;

class IpcMsgHandler : public IdRegistry<MsgHandler> {};
class IpcQueryResponser : public IdRegistry<QueryResponder> {};

}  // namespace ipc
