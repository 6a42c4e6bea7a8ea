/*
 * Keeps one JSON text per app package in its own SQLite file. The constructor opens the file and
 * creates the table, and the save and get methods give up at once if that did not succeed. Errors
 * from SQLite are caught here and reach the caller as false or as an empty result.
 */
#include "src/common/data/install_state_table.h"

#include <SQLiteCpp/Statement.h>

#include "src/common/base/logger.h"
#include "src/common/data/config_table.h"
#include "src/platform/owned_database.h"
#include "src/platform/paths.h"

namespace data {

InstallStateTable::InstallStateTable() {
  auto host = platform::ToHostPath(config_table::UserDbFile(L"install_states.db"));
  if (!host)
    return;
  try {
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
    std::string notice;
    auto db = platform::OpenOwnedDatabase(*host, &notice);
    if (!notice.empty())
      NLOG("{}", notice);
    // The unique package_name makes the REPLACE in SaveInstallState overwrite the earlier state of
    // a package.
    db->exec(
        "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "package_name varchar(256) unique,install_state TEXT)");
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    // Set after the table exists, so a non-null db_ means that the statements below have a table
    // to work on.
    db_ = std::move(db);
  } catch (const std::exception& e) {
    NLOG("open install state table fail: {}", e.what());
  }
}

bool InstallStateTable::SaveInstallState(const std::string& package_name,
                                         const std::string& record_json) {
  if (!db_ || package_name.empty())
    return false;
  try {
    SQLite::Statement st(*db_,
                         "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    st.bind(1, package_name);
    // Stored as given, without parsing; a reader gets back the same text.
    st.bind(2, record_json);
    st.exec();
    return true;
  } catch (const std::exception& e) {
    NLOG("save install state fail: {}", e.what());
    return false;
  }
}

std::optional<std::string> InstallStateTable::GetInstallState(const std::string& package_name) {
  if (!db_)
    return std::nullopt;
  try {
    SQLite::Statement st(*db_, "SELECT install_state FROM install_states WHERE package_name=?");
    st.bind(1, package_name);
    if (!st.executeStep())
      return std::nullopt;
    return st.getColumn(0).getString();
  } catch (const std::exception&) {
    // To the caller a failed read looks the same as a package with no row.
    return std::nullopt;
  }
}

}  // namespace data
