/*
 * Moves requests between memory and the pharox_events table, where the running column marks rows
 * that are being sent. Init must come first; without an open database the other operations return
 * false or an empty list. RecordRequest inserts a row, LoadPendingRequests claims due rows by
 * setting running to 1, and an attempt ends with DeleteRequest or with UpdateFailedRequest, which
 * releases the row for a later pass. Exceptions from the SQL calls are caught and logged here, so
 * callers see them only as return values.
 */
#include "pharox_sdk/src/report/storage.h"

#include <sqlite3.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "pharox_sdk/src/report/sdk_log_hook.h"
#include "src/common/base/json_reader.h"
#include "src/platform/owned_database.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace pharox {

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS pharox_events(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "event_code TEXT,priority INTEGER,report_count INTEGER,event_time BIGINT,"
    "event_content BLOB,last_upload_failed_time INTEGER,running INTEGER)";
constexpr int kLoadLimit = 10;

void PowerFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_double(context,
                        std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

// A stored row's parameters; nothing, with the reason in *error, when the row is unusable.
std::optional<StringMap> ParseContent(const std::string& content, std::string* error) {
  std::optional<nlohmann::json> object = base::ParseJson(content, error);
  if (!object)
    return std::nullopt;
  if (!object->is_object()) {
    *error = "content is not an object";
    return std::nullopt;
  }
  StringMap params;
  for (const auto& [key, value] : object->items()) {
    // One value that does not convert makes the whole row unusable; no partial parameter set is
    // returned.
    std::optional<std::string> text = base::JsonAs<std::string>(value, error);
    if (!text)
      return std::nullopt;
    params[key] = std::move(*text);
  }
  return params;
}

}  // namespace

RequestStorage::RequestStorage(RequestFactory factory, Clock* clock)
    : factory_(std::move(factory)), clock_(clock) {}

RequestStorage::~RequestStorage() = default;

std::wstring RequestStorage::DatabaseFileName(const std::string& folder,
                                              const std::string& app_key) {
  // Folder "C:\data" with key "K" gives "C:\data\px_K_0e.db"; a backslash already at the end is
  // not doubled. If the default folder cannot be created, the result is the bare file name.
  std::wstring dir = platform::Utf8ToWide(folder);
  if (dir.empty()) {
    dir = platform::JoinWindowsPath(
        platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData), L"Zedmont\\pharox");
    if (!platform::CreateDirectoryTree(dir))
      dir.clear();
  }
  if (!dir.empty() && dir.back() != L'\\')
    dir.push_back(L'\\');
  return dir + L"px_" + platform::Utf8ToWide(app_key) + L"_0e.db";
}

bool RequestStorage::Init(const std::string& folder, const PharoxConfig& config) {
  // Stored first because UpdateRequestState builds the mutex name from config_.app_key.
  config_ = config;
  const std::wstring name = DatabaseFileName(folder, config.app_key);
  // A bare file name (no usable folder) lands in the current directory.
  auto host = platform::ToHostPath(name);
  db_file_ = host ? *host : std::filesystem::path(platform::WideToUtf8(name));
  try {
    std::string notice;
    db_ = platform::OpenOwnedDatabase(db_file_, &notice);
    if (!notice.empty()) {
      // Both logs: the SDK's is written in debug mode only.
      PHAROX_LOG(3, "{}", notice);
      NotifyDroppedEvent("(the queued events)", notice);
    }
    // Another process with the same key may be writing.
    db_->setBusyTimeout(1000);
  } catch (const std::exception& e) {
    PHAROX_LOG(3, "db init error:{}, path: {}", e.what(), platform::WideToUtf8(name));
    // The empty pointer is what the other methods test before they touch the database.
    db_.reset();
    return false;
  }
  // The table must exist before its rows can be reset. Both results are taken separately, so the
  // second step runs even if the first one fails.
  const bool created = CreateTableIfNotExist();
  const bool updated = UpdateRequestState();
  return created && updated;
}

bool RequestStorage::CreateTableIfNotExist() {
  if (!db_)
    return false;
  try {
    db_->exec(kCreateTable);
    // LoadPendingRequests uses POWER in its query, and not every SQLite build has it. A registered
    // function belongs to its connection, so this is needed after each open. The probe below
    // brings a failure to light here and not at the first load.
    db_->createFunction("POWER", 2, /*deterministic=*/false, nullptr, &PowerFunction, nullptr,
                        nullptr, nullptr);
    SQLite::Statement probe(*db_, "SELECT POWER(2, 2)");
    probe.executeStep();
    // With FULL the write-ahead log is synced at each commit, so that a recorded event also
    // outlasts a power failure.
    db_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return true;
  } catch (const std::exception& e) {
    PHAROX_LOG(3, "db query error:{}", e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequestState() {
  if (!db_)
    return false;
  uint32_t error = 0;
  // Kept in a member so that the name exists as long as this storage does; other processes with
  // the same key detect this one by it.
  owner_mutex_ = platform::NamedMutex::Create(
      L"TPharoxClient_" + platform::Utf8ToWide(config_.app_key), /*initially_owned=*/true, &error);
  // Another live process with this key holds rows of its own.
  if (error == platform::kErrorAlreadyExists)
    return true;
  try {
    // No other process holds the name, so rows still marked running were left behind by one that
    // ended. Without the reset LoadPendingRequests would skip them for good.
    db_->exec("UPDATE pharox_events SET running = 0");
    PHAROX_LOG(1, "update db state........");
    return true;
  } catch (const std::exception& e) {
    PHAROX_LOG(3, "db query error:{}", e.what());
    return false;
  }
}

bool RequestStorage::RecordRequest(const PharoxRequest& request, bool running, int64_t* id) {
  if (!db_)
    return false;
  try {
    SQLite::Statement insert(
        *db_,
        "INSERT INTO pharox_events (event_code, priority, report_count, event_time, "
        "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    const std::string content = request.ParamsJson();
    insert.bind(1, request.event_code());
    insert.bind(2, request.priority());
    insert.bind(3, static_cast<int64_t>(request.report_count()));
    insert.bind(4, request.event_time());
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    // No failure yet; the load query looks at this time only once report_count has reached 10.
    insert.bind(6, 0);
    insert.bind(7, running ? 1 : 0);
    insert.exec();
    // The row id is tracked per connection, so an insert by another process cannot change the
    // answer.
    SQLite::Statement last(*db_, "SELECT last_insert_rowid()");
    if (!last.executeStep())
      return false;
    *id = last.getColumn(0).getInt64();
    return true;
  } catch (const std::exception& e) {
    PHAROX_LOG(3, "db query error:{}", e.what());
    return false;
  }
}

bool RequestStorage::DeleteRequest(int64_t id) {
  if (!db_)
    return false;
  try {
    // exec returns the number of changed rows, so an id that does not exist gives false without an
    // exception.
    return db_->exec("DELETE FROM `pharox_events` WHERE id=" + std::to_string(id)) == 1;
  } catch (const std::exception& e) {
    PHAROX_LOG(3, "db query error:{}", e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequest(const PharoxRequest& request) {
  return Update(request, /*set_running=*/false);
}

bool RequestStorage::UpdateFailedRequest(const PharoxRequest& request) {
  return Update(request, /*set_running=*/true);
}

// Shared by the two update calls. With set_running the row goes back to running = 0 and can be
// loaded again; without it the column is left alone and the row stays claimed.
bool RequestStorage::Update(const PharoxRequest& request, bool set_running) {
  if (!db_)
    return false;
  try {
    const std::string where = " WHERE id=" + std::to_string(request.id());
    SQLite::Statement update(
        *db_, set_running ? "UPDATE `pharox_events` SET event_content = ?, report_count = ?, "
                            "last_upload_failed_time = ?, running = ?" +
                                where
                          : "UPDATE `pharox_events` SET event_content = ?, report_count = ?, "
                            "last_upload_failed_time = ?" +
                                where);
    const std::string content = request.ParamsJson();
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, static_cast<int64_t>(request.report_count()));
    // The start of the backoff interval, in seconds like the time that LoadPendingRequests
    // compares it with.
    update.bind(3, clock_->NowSeconds());
    // The fourth placeholder exists only in the longer statement; binding it in the other one
    // would throw.
    if (set_running)
      update.bind(4, 0);
    update.exec();
    return true;
  } catch (const std::exception& e) {
    PHAROX_LOG(3, "db query error:{}", e.what());
    return false;
  }
}

std::vector<std::shared_ptr<PharoxRequest>> RequestStorage::LoadPendingRequests() {
  std::vector<std::shared_ptr<PharoxRequest>> loaded;
  if (!db_)
    return loaded;
  try {
    const std::string now = std::to_string(clock_->NowSeconds());
    // Rows with fewer than 10 reports are due at once. From then on the wait in seconds since the
    // last failure must exceed (report_count - 2) squared: 64 for a count of 10, 100 for 12. Rows
    // with running = 1 are left out, which keeps a request from being handed out twice.
    SQLite::Statement select(
        *db_, "SELECT * FROM pharox_events WHERE running = 0 AND ( report_count < 10 OR ( " + now +
                  " - last_upload_failed_time ) > POWER( ( report_count - 3 + 1 ) , 2 ) ) ORDER "
                  "BY priority DESC , id ASC , report_count DESC LIMIT " +
                  std::to_string(kLoadLimit));
    std::vector<int64_t> unusable;
    while (select.executeStep()) {
      const int64_t id = select.getColumn(0).getInt64();
      const std::string code = select.getColumn(1).getString();
      std::string error;
      std::optional<StringMap> params = ParseContent(select.getColumn(5).getString(), &error);
      if (!params) {
        // Such a row would be offered again in every pass and never uploaded.
        PHAROX_LOG(3, "LoadPendingRequests json parse error: {}, id: {}, row deleted", error, id);
        // Only noted here and deleted after the scan, so the table does not change under the open
        // SELECT.
        unusable.push_back(id);
        continue;
      }
      auto request = factory_(code, std::move(*params));
      if (!request || !request->valid()) {
        // A package too large for a frame can never be sent; other failures may pass later.
        const bool too_large = request && request->last_encode_status() == EncodeStatus::kTooLarge;
        PHAROX_LOG(3, "LoadPendingRequests encode failed, id: {}{}", id,
                   too_large ? ", too large, row deleted" : "");
        if (too_large) {
          unusable.push_back(id);
          NotifyDroppedEvent(code, "too large for a frame");
        }
        // A row skipped for another reason is not marked below, so it keeps running = 0 and comes
        // up again.
        continue;
      }
      // The factory gets only code and parameters; the rest is restored from the row. Without the
      // id, later updates and the deletion would miss it.
      request->set_id(id);
      request->set_priority(select.getColumn(2).getInt());
      request->set_report_count(static_cast<uint32_t>(select.getColumn(3).getInt64()));
      request->set_event_time(select.getColumn(4).getInt64());
      loaded.push_back(std::move(request));
    }
    // Ends the read before the same table is written.
    select.reset();
    SQLite::Statement mark(*db_, "UPDATE pharox_events SET running=1 WHERE id=?");
    for (const auto& request : loaded) {
      mark.bind(1, request->id());
      mark.exec();
      // A statement that has run must be reset before it can be bound to the next id.
      mark.reset();
    }
    for (int64_t id : unusable)
      DeleteRequest(id);
  } catch (const std::exception& e) {
    PHAROX_LOG(3, "db query error:{}", e.what());
  }
  return loaded;
}

}  // namespace pharox
