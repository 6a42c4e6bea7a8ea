#pragma once
// Typed queries on the process-wide context. The request type converts to JSON (to_json).
//
//   auto answer = ipc::IpcQuerier::Query(ipc::kClientInstallerDownloader, ipc::kQueryStopDownload,
//                                        ipc::QueryStopDownload{channel_id}, 5000,
//                                        ipc::kSendGlobal);
//   answer.wait();
#include <chrono>
#include <future>
#include <optional>

#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/messages.h"

namespace ipc {

class IpcQuerier {
 public:
  template <typename Request>
  static std::future<std::optional<Json>> Query(int target,
                                                int query_id,
                                                const Request& request,
                                                int timeout_ms,
                                                uint16_t flags,
                                                IpcContext& context = IpcContext::Instance()) {
    return context.Query(target, query_id, Json(request), std::chrono::milliseconds(timeout_ms),
                         flags);
  }

  // The stop-download query of the install pipeline: to the download-only installer, fixed global
  // namespace, 5000 ms.
  static std::future<std::optional<Json>> QueryStopDownload(
      std::optional<uint64_t> channel_id,
      IpcContext& context = IpcContext::Instance()) {
    return Query(kClientInstallerDownloader, kQueryStopDownload, ipc::QueryStopDownload{channel_id},
                 kStopDownloadTimeoutMs, kSendGlobal, context);
  }
};

}  // namespace ipc
