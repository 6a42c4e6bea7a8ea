/*
 * Stores key/value rows in an SQLite file, with one row per key and an optional enciphered JSON
 * column. The constructor sets up the connection, and the row methods do nothing while it is null.
 * Enciphered rows get their key from a process-wide provider, which has to be set before such a
 * row is written or read. On top of this, the channel cache turns a component list into JSON text,
 * stores it as a plain row and parses it again on the way out.
 */
#include "src/common/data/config_table.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <mutex>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/data/xxtea.h"
#include "src/platform/owned_database.h"
#include "src/platform/paths.h"

namespace config_table {

namespace {

// Held while the provider runs as well as while it is replaced, so a provider must not call back
// into SetDeviceIdProvider or use an enciphered row.
std::mutex g_provider_mutex;
std::function<std::string()> g_provider;

// Asks the provider anew on each call, so a new provider applies from the next enciphered row on.
std::string DeviceKey() {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  return g_provider ? g_provider() : std::string();
}

// The unique key is what lets REPLACE swap a row instead of adding a second one. GetConfig reads
// columns by position, so their order here matters.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) "
    "unique,value TEXT,encrypt int,json_data TEXT)";

}  // namespace

void SetDeviceIdProvider(std::function<std::string()> provider) {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  g_provider = std::move(provider);
}

std::wstring UserDbFile(const std::wstring& name) {
  return platform::JoinWindowsPath(base::ProductLocations::Instance().GetUserFolder(base::kUserDb),
                                   name);
}

ConfigTable::ConfigTable(const std::wstring& windows_path) {
  auto host = platform::ToHostPath(windows_path);
  if (!host)
    return;
  try {
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be made leaves the verdict to
    // the open below.
    std::filesystem::create_directories(host->parent_path(), ec);
    std::string notice;
    auto db = platform::OpenOwnedDatabase(*host, &notice);
    if (!notice.empty())
      NLOG("{}", notice);
    db->exec(kCreate);
    // WAL lets other connections read while one writes; FULL syncs the log at each commit.
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    // Handed over last, so db_ stays null if any step above throws.
    db_ = std::move(db);
  } catch (const std::exception& e) {
    NLOG("open config table fail: {}", e.what());
  }
}

ConfigTable::~ConfigTable() = default;

bool ConfigTable::SetConfig(const ConfigRecord& record) {
  if (!db_ || record.key.empty())
    return false;
  try {
    SQLite::Statement st(*db_,
                         "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
    st.bind(1, record.key);
    st.bind(2, record.value);
    st.bind(3, record.encrypt ? 1 : 0);
    // The flag covers json_data alone: `value` is stored as plain text even in an enciphered row.
    st.bind(4, record.encrypt ? data::XxteaEncryptToBase64(record.json_data, DeviceKey())
                              : record.json_data);
    st.exec();
    return true;
  } catch (const std::exception& e) {
    NLOG("set config fail: {}", e.what());
    return false;
  }
}

std::optional<ConfigRecord> ConfigTable::GetConfig(const std::string& key) {
  if (!db_ || key.empty())
    return std::nullopt;
  try {
    SQLite::Statement st(*db_, "SELECT * FROM configs where key=?");
    st.bind(1, key);
    if (!st.executeStep())
      return std::nullopt;
    ConfigRecord r;
    // Column 0 is the id, so the record's fields start at 1.
    r.key = st.getColumn(1).getString();
    r.value = st.getColumn(2).getString();
    r.encrypt = st.getColumn(3).getInt() != 0;
    r.json_data = st.getColumn(4).getString();
    // A text that cannot be deciphered becomes empty, and the caller still gets the row with its
    // key and value.
    if (r.encrypt)
      r.json_data = data::XxteaDecryptFromBase64(r.json_data, DeviceKey()).value_or("");
    return r;
  } catch (const std::exception& e) {
    NLOG("get config fail: {}", e.what());
    return std::nullopt;
  }
}

void ConfigTable::DeleteConfig(const std::string& key) {
  if (!db_ || key.empty())
    return;
  try {
    SQLite::Statement st(*db_, "DELETE FROM configs where key=?");
    st.bind(1, key);
    st.exec();
  } catch (const std::exception& e) {
    NLOG("delete config fail: {}", e.what());
  }
}

}  // namespace config_table

namespace oem {

OemTable::OemTable() : ConfigTable(config_table::UserDbFile(L"OTable.db")) {}

std::string OemTable::CacheKey(uint64_t channel_id) {
  return fmt::format("oem.channel.client_update_info.{}", channel_id);
}

std::optional<data::ClientUpdateInfo> OemTable::GetClientUpdateInfo(uint64_t channel_id) {
  auto record = GetConfig(CacheKey(channel_id));
  if (!record)
    return std::nullopt;
  data::ClientUpdateInfo info;
  std::string error;
  // A stored list passes the same parser as a fresh one, so a broken text or a refused component
  // name counts as no entry.
  if (!data::ParseClientUpdateInfo(record->value, &info, &error))
    return std::nullopt;
  return info;
}

bool OemTable::SetClientUpdateInfo(uint64_t channel_id, const data::ClientUpdateInfo& info) {
  // The list goes into `value` unenciphered, so reading it back does not depend on the device id.
  return SetConfig({CacheKey(channel_id), data::ClientUpdateInfoToJson(info), false, ""});
}

void OemTable::DeleteClientUpdateInfo(uint64_t channel_id) {
  DeleteConfig(CacheKey(channel_id));
}

}  // namespace oem
