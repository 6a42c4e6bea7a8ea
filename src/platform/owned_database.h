#pragma once
// SQLite files the product owns (event store, config and state tables): a damaged one is moved
// aside under a dated name and a fresh file takes its place, as the registry hive is treated.
// Otherwise every later write to it would fail for good, silently.
#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

// Renames a damaged SQLite file to "<name>.damaged-<UTC stamp>-<pid>", its write-ahead log with
// it, and removes its shared-memory index, so that a fresh file can take the name while the
// damaged one is kept for a look. Returns the new name; nullopt with *error when the file cannot
// be renamed.
std::optional<std::filesystem::path> MoveDamagedFileAside(const std::filesystem::path& path,
                                                          std::error_code* error);

// Opens (creating) the database in an existing folder and checks its structure. A file that is not
// a database or fails the check is renamed to "<name>.damaged-<UTC stamp>-<pid>" (its write-ahead
// log with it) and a fresh one is opened; *notice then names both files, for the caller's log.
// Throws SQLite::Exception for anything else (a busy or unreadable file), as SQLite::Database does.
std::unique_ptr<SQLite::Database> OpenOwnedDatabase(const std::filesystem::path& path,
                                                    std::string* notice);

}  // namespace platform
