#include "src/platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "src/platform/owned_database.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// One connection per database file per process; SQLite's own locking serialises processes.
struct Store {
  std::mutex mutex;
  std::unique_ptr<SQLite::Database> db;
  dev_t dev = 0;
  ino_t ino = 0;
};

std::mutex g_stores_mutex;
// Never destroyed: registry calls may come from threads that outlive static destruction.
auto* g_stores = new std::map<std::string, std::shared_ptr<Store>>();

bool StatFile(const fs::path& p, dev_t* dev, ino_t* ino) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0)
    return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

// Notices about the hive files (a damaged one set aside); kept until a sink is installed.
std::mutex g_notice_mutex;
auto* g_notice_sink = new RegNoticeSink();
auto* g_pending_notices = new std::vector<std::string>();
auto* g_store_errors = new std::map<std::string, std::string>();  // path -> last open failure

// Kept until FlushNotices: the sink may itself reach the registry, so it is never called while a
// store lock is held.
void Notice(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_notice_mutex);
  g_pending_notices->push_back(text);
}

void FlushNotices() {
  RegNoticeSink sink;
  std::vector<std::string> pending;
  {
    std::lock_guard<std::mutex> lock(g_notice_mutex);
    if (!*g_notice_sink || g_pending_notices->empty())
      return;
    sink = *g_notice_sink;
    pending.swap(*g_pending_notices);
  }
  for (const std::string& text : pending)
    sink(text);
}

void SetStoreError(const fs::path& path, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_notice_mutex);
  if (text.empty())
    g_store_errors->erase(path.string());
  else
    (*g_store_errors)[path.string()] = text;
}

fs::path HivePath(Hive hive) {
  return PrefixDir() / "registry" / (hive == Hive::kCurrentUser ? "user.db" : "machine.db");
}

bool IsDamage(int code) {
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::string Fold(std::wstring_view name) {
  return WideToUtf8(FoldCase(name));
}

void InitSchema(SQLite::Database& db, bool machine) {
  db.exec("PRAGMA journal_mode=WAL");
  // In WAL mode NORMAL keeps the file consistent and every commit survives a crash of the
  // process; only a power cut may lose the last commits, much like the lazily flushed hives of
  // Windows. FULL would add an fsync to every value written.
  db.exec("PRAGMA synchronous=NORMAL");
  SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
  db.exec(
      "CREATE TABLE IF NOT EXISTS keys("
      " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
      " folded TEXT NOT NULL, UNIQUE(parent, folded));"
      "CREATE TABLE IF NOT EXISTS vals("
      " id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
      " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, folded));");
  if (machine) {
    // HKCR lives here and always exists.
    db.exec(
        "INSERT OR IGNORE INTO keys(parent, name, folded) VALUES(0, 'Software', 'SOFTWARE');"
        "INSERT OR IGNORE INTO keys(parent, name, folded) SELECT id, 'Classes', 'CLASSES'"
        " FROM keys WHERE parent = 0 AND folded = 'SOFTWARE';");
  }
  tx.commit();
}

// A damaged connection must not remove the write-ahead log by name when it closes: after the
// file is set aside that name belongs to the fresh hive.
void CloseDamaged(std::unique_ptr<SQLite::Database>& db) {
  if (!db)
    return;
  int persist = 1;
  sqlite3_file_control(db->getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  db.reset();
}

// Throws SQLite::Exception; a damaged file gives SQLITE_CORRUPT or SQLITE_NOTADB.
std::shared_ptr<Store> OpenStore(const fs::path& path, bool machine) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto store = std::make_shared<Store>();
  if (!StatFile(path, &store->dev, &store->ino))
    store->dev = store->ino = 0;
  store->db = std::make_unique<SQLite::Database>(
      path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
  store->db->setBusyTimeout(kBusyTimeoutMs);
  try {
    // Hives are small: a check of the structure costs little once per process. It comes first
    // so that a damaged file is set aside as it was found.
    std::string check = store->db->execAndGet("PRAGMA quick_check").getString();
    if (check != "ok")
      throw SQLite::Exception("quick_check: " + check, SQLITE_CORRUPT);
    InitSchema(*store->db, machine);
  } catch (const SQLite::Exception& e) {
    if (IsDamage(e.getErrorCode() & 0xff))
      CloseDamaged(store->db);
    throw;
  }
  if (!StatFile(path, &store->dev, &store->ino))
    return nullptr;
  return store;
}

// Moves the damaged hive file (dev, ino) and its journal aside so that a fresh hive can start.
// Serialised between processes; a file that another process already replaced is left alone.
void SetAside(const fs::path& path, dev_t dev, ino_t ino, const std::string& why) {
  const fs::path lock_path = path.parent_path() / ".recover.lock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd >= 0)
    flock(lock_fd, LOCK_EX);
  dev_t now_dev = 0;
  ino_t now_ino = 0;
  if (StatFile(path, &now_dev, &now_ino) && now_dev == dev && now_ino == ino) {
    std::error_code ec;
    if (const std::optional<fs::path> aside = MoveDamagedFileAside(path, &ec)) {
      Notice("registry database " + path.string() + " is damaged (" + why + "); moved it to " +
             aside->string() + " and started a fresh hive");
    } else {
      Notice("registry database " + path.string() + " is damaged (" + why +
             ") and cannot be moved aside: " + ec.message());
    }
  }
  if (lock_fd >= 0)
    close(lock_fd);  // releases the lock
}

std::shared_ptr<Store> OpenOrRecoverStore(const fs::path& path, bool machine) {
  try {
    return OpenStore(path, machine);
  } catch (const SQLite::Exception& e) {
    if (!IsDamage(e.getErrorCode() & 0xff))
      throw;
    dev_t dev = 0;
    ino_t ino = 0;
    if (StatFile(path, &dev, &ino))
      SetAside(path, dev, ino, e.what());
  }
  return OpenStore(path, machine);
}

// Throws SQLite::Exception when the database cannot be opened (busy included, so callers retry).
std::shared_ptr<Store> GetStore(Hive hive) {
  const bool machine = hive != Hive::kCurrentUser;
  const fs::path path = HivePath(hive);
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  dev_t dev = 0;
  ino_t ino = 0;
  const bool exists = StatFile(path, &dev, &ino);
  auto it = g_stores->find(path.string());
  if (it != g_stores->end()) {
    if (exists && it->second->dev == dev && it->second->ino == ino && it->second->db)
      return it->second;
    g_stores->erase(it);  // the file was removed or replaced (a test prefix went away)
  }
  // Drop connections to files that no longer exist so finished test prefixes do not pile up.
  for (auto i = g_stores->begin(); i != g_stores->end();) {
    dev_t d;
    ino_t n;
    if (!StatFile(i->first, &d, &n) || d != i->second->dev || n != i->second->ino) {
      i = g_stores->erase(i);
    } else {
      ++i;
    }
  }
  std::shared_ptr<Store> store;
  try {
    store = OpenOrRecoverStore(path, machine);
  } catch (const SQLite::Exception& e) {
    if ((e.getErrorCode() & 0xff) != SQLITE_BUSY && (e.getErrorCode() & 0xff) != SQLITE_LOCKED)
      SetStoreError(path, "registry database " + path.string() + " cannot be opened: " + e.what());
    throw;
  }
  if (store) {
    SetStoreError(path, "");
    (*g_stores)[path.string()] = store;
  }
  return store;
}

// Damage found after the hive was opened: close the connection and set the file aside.
void RecoverStore(Hive hive, const std::shared_ptr<Store>& store, const std::string& why) {
  const fs::path path = HivePath(hive);
  std::lock_guard<std::mutex> lock(g_stores_mutex);
  {
    std::lock_guard<std::mutex> store_lock(store->mutex);
    if (!store->db)
      return;  // another thread got here first
    CloseDamaged(store->db);
  }
  auto it = g_stores->find(path.string());
  if (it != g_stores->end() && it->second == store)
    g_stores->erase(it);
  SetAside(path, store->dev, store->ino, why);
}

template <typename Fn>
uint32_t WithStoreLocked(Hive hive, Fn&& fn);

// Runs fn on the hive's connection; a locked database is retried until the busy timeout.
template <typename Fn>
uint32_t WithStore(Hive hive, Fn&& fn) {
  uint32_t rc = WithStoreLocked(hive, std::forward<Fn>(fn));
  FlushNotices();
  return rc;
}

template <typename Fn>
uint32_t WithStoreLocked(Hive hive, Fn&& fn) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  bool recovered = false;
  for (;;) {
    int code = 0;
    std::shared_ptr<Store> store;
    try {
      store = GetStore(hive);
      if (!store)
        return kRegFailed;
      std::lock_guard<std::mutex> lock(store->mutex);
      if (!store->db)
        continue;  // set aside by another thread; open the fresh hive
      return fn(*store->db);
    } catch (const SQLite::Exception& e) {
      code = e.getErrorCode() & 0xff;
      if (IsDamage(code) && store && !recovered) {
        recovered = true;
        RecoverStore(hive, store, e.what());
        continue;
      }
    } catch (const std::exception&) {
      return kRegFailed;
    }
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED)
      return kRegFailed;
    if (Clock::now() >= deadline)
      return kRegBusy;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Key path components below the hive's database root; empty components are skipped.
bool SplitKey(Hive hive, std::wstring_view subkey, std::vector<std::wstring>* parts) {
  parts->clear();
  if (hive == Hive::kClassesRoot) {
    parts->push_back(L"Software");
    parts->push_back(L"Classes");
  }
  size_t start = 0;
  while (start <= subkey.size()) {
    size_t end = subkey.find(L'\\', start);
    if (end == std::wstring_view::npos)
      end = subkey.size();
    std::wstring_view part = subkey.substr(start, end - start);
    if (part.size() > kMaxKeyNameLength)
      return false;
    if (!part.empty())
      parts->emplace_back(part);
    start = end + 1;
  }
  return true;
}

bool HasNoComponents(std::wstring_view subkey) {
  return subkey.find_first_not_of(L'\\') == std::wstring_view::npos;
}

std::optional<int64_t> FindChild(SQLite::Database& db, int64_t parent, std::wstring_view name) {
  SQLite::Statement q(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
  q.bind(1, parent);
  q.bind(2, Fold(name));
  if (!q.executeStep())
    return std::nullopt;
  return q.getColumn(0).getInt64();
}

std::optional<int64_t> FindKey(SQLite::Database& db, const std::vector<std::wstring>& parts) {
  int64_t id = 0;  // the hive root
  for (const std::wstring& part : parts) {
    std::optional<int64_t> child = FindChild(db, id, part);
    if (!child)
      return std::nullopt;
    id = *child;
  }
  return id;
}

int64_t CreateKeyPath(SQLite::Database& db, const std::vector<std::wstring>& parts) {
  int64_t id = 0;
  for (const std::wstring& part : parts) {
    if (std::optional<int64_t> child = FindChild(db, id, part)) {
      id = *child;
      continue;
    }
    SQLite::Statement ins(db, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    ins.bind(1, id);
    ins.bind(2, WideToUtf8(part));
    ins.bind(3, Fold(part));
    ins.exec();
    id = db.getLastInsertRowid();
  }
  return id;
}

RegValue ReadValueRow(SQLite::Statement& q) {
  RegValue v;
  v.name = Utf8ToWide(q.getColumn(0).getString());
  v.type = static_cast<uint32_t>(q.getColumn(1).getInt64());
  SQLite::Column data = q.getColumn(2);
  const auto* bytes = static_cast<const uint8_t*>(data.getBlob());
  const int size = data.getBytes();
  if (bytes && size > 0)
    v.data.assign(bytes, bytes + size);
  return v;
}

}  // namespace

uint32_t RegCreateKey(Hive hive, std::wstring_view subkey) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts))
    return kRegInvalidParam;
  return WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    CreateKeyPath(db, parts);
    tx.commit();
    return kRegOk;
  });
}

bool RegKeyExists(Hive hive, std::wstring_view subkey) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts))
    return false;
  bool found = false;
  WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::DEFERRED);
    found = FindKey(db, parts).has_value();
    return kRegOk;
  });
  return found;
}

uint32_t RegSetValue(Hive hive,
                     std::wstring_view subkey,
                     std::wstring_view name,
                     uint32_t type,
                     const std::vector<uint8_t>& data) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts) || name.size() > kMaxValueNameLength) {
    return kRegInvalidParam;
  }
  return WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    std::optional<int64_t> key = FindKey(db, parts);
    if (!key)
      return kRegNotFound;
    // A rewrite keeps the name as first stored and the value's place in the enumeration.
    SQLite::Statement up(db,
                         "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)"
                         " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                         " data = excluded.data");
    static const uint8_t kEmpty = 0;  // a null pointer would bind NULL instead of an empty blob
    up.bind(1, *key);
    up.bind(2, WideToUtf8(name));
    up.bind(3, Fold(name));
    up.bind(4, static_cast<int64_t>(type));
    up.bind(5, data.empty() ? &kEmpty : data.data(), static_cast<int>(data.size()));
    up.exec();
    tx.commit();
    return kRegOk;
  });
}

uint32_t RegQueryValue(Hive hive, std::wstring_view subkey, std::wstring_view name, RegValue* out) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts))
    return kRegInvalidParam;
  return WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::DEFERRED);
    std::optional<int64_t> key = FindKey(db, parts);
    if (!key)
      return kRegNotFound;
    SQLite::Statement q(db, "SELECT name, type, data FROM vals WHERE key = ? AND folded = ?");
    q.bind(1, *key);
    q.bind(2, Fold(name));
    if (!q.executeStep())
      return kRegNotFound;
    if (out)
      *out = ReadValueRow(q);
    return kRegOk;
  });
}

uint32_t RegDeleteValue(Hive hive, std::wstring_view subkey, std::wstring_view name) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts))
    return kRegInvalidParam;
  return WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    std::optional<int64_t> key = FindKey(db, parts);
    if (!key)
      return kRegNotFound;
    SQLite::Statement del(db, "DELETE FROM vals WHERE key = ? AND folded = ?");
    del.bind(1, *key);
    del.bind(2, Fold(name));
    if (del.exec() == 0)
      return kRegNotFound;
    tx.commit();
    return kRegOk;
  });
}

uint32_t RegDeleteKey(Hive hive, std::wstring_view subkey) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts))
    return kRegInvalidParam;
  if (HasNoComponents(subkey))
    return kRegAccessDenied;  // a hive root cannot be deleted
  return WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    std::optional<int64_t> key = FindKey(db, parts);
    if (!key)
      return kRegNotFound;
    SQLite::Statement children(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    children.bind(1, *key);
    if (children.executeStep())
      return kRegAccessDenied;
    SQLite::Statement vals(db, "DELETE FROM vals WHERE key = ?");
    vals.bind(1, *key);
    vals.exec();
    SQLite::Statement del(db, "DELETE FROM keys WHERE id = ?");
    del.bind(1, *key);
    del.exec();
    tx.commit();
    return kRegOk;
  });
}

std::optional<std::vector<std::wstring>> RegEnumSubKeys(Hive hive, std::wstring_view subkey) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts))
    return std::nullopt;
  std::vector<std::wstring> names;
  uint32_t rc = WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    names.clear();
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::DEFERRED);
    std::optional<int64_t> key = FindKey(db, parts);
    if (!key)
      return kRegNotFound;
    SQLite::Statement q(db, "SELECT name FROM keys WHERE parent = ? ORDER BY id");
    q.bind(1, *key);
    while (q.executeStep())
      names.push_back(Utf8ToWide(q.getColumn(0).getString()));
    return kRegOk;
  });
  if (rc != kRegOk)
    return std::nullopt;
  return names;
}

std::optional<std::vector<RegValue>> RegEnumValues(Hive hive, std::wstring_view subkey) {
  std::vector<std::wstring> parts;
  if (!SplitKey(hive, subkey, &parts))
    return std::nullopt;
  std::vector<RegValue> values;
  uint32_t rc = WithStore(hive, [&](SQLite::Database& db) -> uint32_t {
    values.clear();
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::DEFERRED);
    std::optional<int64_t> key = FindKey(db, parts);
    if (!key)
      return kRegNotFound;
    SQLite::Statement q(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
    q.bind(1, *key);
    while (q.executeStep())
      values.push_back(ReadValueRow(q));
    return kRegOk;
  });
  if (rc != kRegOk)
    return std::nullopt;
  return values;
}

void SetRegNoticeSink(RegNoticeSink sink) {
  {
    std::lock_guard<std::mutex> lock(g_notice_mutex);
    *g_notice_sink = std::move(sink);
  }
  FlushNotices();
}

std::string RegStoreError(Hive hive) {
  std::lock_guard<std::mutex> lock(g_notice_mutex);
  auto it = g_store_errors->find(HivePath(hive).string());
  return it == g_store_errors->end() ? std::string() : it->second;
}

}  // namespace platform
