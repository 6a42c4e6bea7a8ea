#pragma once
// The event store: every reported event waits in a SQLite table until the server accepts it, so
// that events survive network failures, crashes and the end of the process. Used only by the
// transport thread.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pharox_sdk/src/report/clock.h"
#include "pharox_sdk/src/report/pharox_config.h"
#include "pharox_sdk/src/report/pharox_request.h"
#include "src/platform/named_mutex.h"

namespace pharox {

class RequestStorage {
 public:
  // Builds (and encodes) a request from a stored row's code and parameters.
  using RequestFactory =
      std::function<std::shared_ptr<PharoxRequest>(std::string event_code, StringMap params)>;

  explicit RequestStorage(RequestFactory factory, Clock* clock = DefaultClock());
  ~RequestStorage();
  RequestStorage(const RequestStorage&) = delete;
  RequestStorage& operator=(const RequestStorage&) = delete;

  // Opens (creating) folder\px_<app key>_0e.db, creates the table and releases rows left running
  // by a dead process. `folder` is a Windows path; empty selects the roaming default.
  bool Init(const std::string& folder, const PharoxConfig& config);
  bool CreateTableIfNotExist();
  bool UpdateRequestState();
  // Inserts the request; *id receives the new row id.
  bool RecordRequest(const PharoxRequest& request, bool running, int64_t* id);
  // True when exactly one row was deleted.
  bool DeleteRequest(int64_t id);
  // After a failed attempt that is retried at once (the row stays running).
  bool UpdateRequest(const PharoxRequest& request);
  // After a failed attempt left to the backoff (running = 0).
  bool UpdateFailedRequest(const PharoxRequest& request);
  // Up to 10 waiting rows that are due, marked running.
  std::vector<std::shared_ptr<PharoxRequest>> LoadPendingRequests();

  // Windows path of the database file for a folder and key.
  static std::wstring DatabaseFileName(const std::string& folder, const std::string& app_key);
  const std::filesystem::path& db_file() const { return db_file_; }

 private:
  bool Update(const PharoxRequest& request, bool set_running);

  RequestFactory factory_;
  Clock* clock_;
  PharoxConfig config_;
  std::filesystem::path db_file_;
  std::unique_ptr<SQLite::Database> db_;
  std::unique_ptr<platform::NamedMutex> owner_mutex_;
};

}  // namespace pharox
