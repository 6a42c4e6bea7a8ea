/*
 * Opens an SQLite database and replaces it with a fresh one if it is damaged. The first attempt
 * opens and checks the file; if that fails with a damage code, the file is renamed out of the way
 * and the same open runs again, now creating an empty database. Other errors, such as a lock that
 * stays busy, reach the caller and leave the file in place.
 */
#include "src/platform/owned_database.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "src/platform/process.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779, and 779 &
// 0xff is 11, SQLITE_CORRUPT.
bool IsDamage(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::unique_ptr<SQLite::Database> OpenChecked(const fs::path& path) {
  auto db = std::make_unique<SQLite::Database>(path.string(),
                                               SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db->setBusyTimeout(5000);
  // SQLite reads little or nothing when opening, so this query is what brings damage to light.
  const std::string check = db->execAndGet("PRAGMA quick_check").getString();
  // Thrown with SQLITE_CORRUPT so that IsDamage treats a reported finding like a damage error from
  // SQLite itself.
  if (check != "ok")
    throw SQLite::Exception("quick_check: " + check, SQLITE_CORRUPT);
  return db;
}

// From the calendar types of <chrono>: the same on every system, and without gmtime's shared
// buffer.
std::string UtcStamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  // Time since midnight, split up: 25689 seconds become 07:08:09, printed as 070809.
  const hh_mm_ss<seconds> hms(now - day);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace

std::optional<fs::path> MoveDamagedFileAside(const fs::path& path, std::error_code* error) {
  fs::path aside = path;
  // The process ID keeps two processes apart that move files within the same second.
  aside += ".damaged-" + UtcStamp() + "-" + std::to_string(GetCurrentProcessId());
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    if (error)
      *error = ec;
    return std::nullopt;
  }
  // The log belongs to the damaged file; a fresh database must not replay it.
  fs::path wal = path, aside_wal = aside;
  wal += "-wal";
  aside_wal += "-wal";
  // Errors from here on are ignored, since the side files often do not exist.
  fs::rename(wal, aside_wal, ec);
  fs::path shm = path;
  shm += "-shm";
  fs::remove(shm, ec);
  return aside;
}

std::unique_ptr<SQLite::Database> OpenOwnedDatabase(const fs::path& path, std::string* notice) {
  std::string why;
  try {
    return OpenChecked(path);
  } catch (const SQLite::Exception& e) {
    if (!IsDamage(e.getErrorCode()))
      throw;
    // Copied because the exception is gone after the handler.
    why = e.what();
  }
  std::error_code ec;
  const std::optional<fs::path> aside = MoveDamagedFileAside(path, &ec);
  if (!aside) {
    if (notice)
      *notice = "database " + path.string() + " is damaged (" + why +
                ") and cannot be moved aside: " + ec.message();
    throw SQLite::Exception("damaged database cannot be moved aside", SQLITE_CORRUPT);
  }
  if (notice)
    *notice = "database " + path.string() + " is damaged (" + why + "); moved it to " +
              aside->string() + " and started a fresh one";
  // Tried once only; a second failure goes to the caller.
  return OpenChecked(path);
}

}  // namespace platform
