#pragma once
// The install-progress record sent to the store SDK (message 80001), the normalisation of its
// status for the install-state table, and forward-progress.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/messages.h"

namespace ipc {

struct ProgressInfo {
  double percent = 0;
  int64_t completed_length = 0;
  int64_t total_length = 0;
  int64_t download_speed = 0;
  bool operator==(const ProgressInfo&) const = default;
};

struct InstallProgressRecord {
  std::string pkgname;
  std::string actual_pkgname;
  std::string percent;
  std::string status;
  std::string completed_length;
  std::string total_length;
  std::string download_speed;
  bool engine_progress = false;
  std::optional<std::string> engine_name;
  std::optional<int> game_type;
  std::optional<bool> installing_market;
  std::optional<std::string> source;
  std::optional<int> code;
  std::optional<int> notify_source;
  std::optional<std::string> recommend_id;
  std::optional<ProgressInfo> progress_info;
  std::optional<bool> first_launch;

  // Keys in wire order; optional keys only when set.
  Json ToJson() const;
  bool operator==(const InstallProgressRecord&) const = default;
};

// The record as the install-state table keeps it: "Installed" or "paused", or nothing for a
// status that is not stored.
std::optional<InstallProgressRecord> NormalizeAppState(const InstallProgressRecord& record);

// Stores (package name, record as compact JSON) in the install-state table.
using InstallStateSaver =
    std::function<void(const std::string& package_name, const std::string& record_json)>;

// Normalises and, when that yields a record, hands it to `save` (may be empty); then sends the
// record as it came in as message 80001 to the store SDK, global namespace first, then local.
// True when either send was taken.
bool ForwardProgress(const InstallProgressRecord& record,
                     const InstallStateSaver& save,
                     IpcContext& context = IpcContext::Instance());

}  // namespace ipc
