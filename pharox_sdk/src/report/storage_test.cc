/*
 * Exercises a request store backed by a SQLite file, checking its results both through its own
 * calls and by opening the same file directly with SQL. The fixture makes the folder, a fake clock
 * and a request context; tests open a store, record rows, then load, update or delete them. A
 * row's `running` flag is the state most tests turn on: loading sets it, a failed upload clears
 * it, and opening a store again clears it unless a named mutex shows that another holder of the
 * same key is alive. Time moves only when a test advances the clock.
 */
#include "pharox_sdk/src/report/storage.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <random>

#include "pharox_sdk/src/report/testing/fake_clock.h"
#include "src/platform/named_mutex.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"

namespace pharox {
namespace {

constexpr char kFolder[] = "C:\\pharox_db";

// Holds what the stores and requests of one test share. The stores keep a pointer to `clock_` and
// a callback that reads `context_`, so a store must not outlive the fixture.
class StorageTest : public testing::Test {
 protected:
  // The folder has to exist before Open(), since Init fails on a missing one. The same app key
  // goes into the config and the context, and it also forms part of the database file name.
  void SetUp() override {
    ASSERT_TRUE(platform::CreateDirectoryTree(platform::Utf8ToWide(kFolder)));
    config_.app_key = "TESTKEY0TESTKEY0";
    context_.app_key = config_.app_key;
    context_.session = SessionKey{"0123456789ABCDEF", std::string(172, 'W')};
    context_.uploader = std::make_shared<HttpUploader>();
    context_.clock = &clock_;
  }

  // Each call builds a new store over the same file, so a second call within a test acts as a
  // restart of the program with the old rows still there. EXPECT is used because ASSERT needs a
  // function that returns void.
  std::unique_ptr<RequestStorage> Open() {
    auto storage = std::make_unique<RequestStorage>(
        [this](std::string code, StringMap params) {
          return MakePharoxRequest(std::move(code), std::move(params), context_);
        },
        &clock_);
    EXPECT_TRUE(storage->Init(kFolder, config_));
    return storage;
  }

  // Stores one "ev" request stamped with the fake time and returns its row id. With `running` true
  // the row starts out as taken, so loading passes it over until something releases it.
  int64_t Record(RequestStorage* storage,
                 int32_t priority,
                 uint32_t report_count,
                 bool running,
                 StringMap params = {{"k", "v"}}) {
    auto request = MakePharoxRequest("ev", std::move(params), context_);
    request->set_priority(priority);
    request->set_report_count(report_count);
    request->set_event_time(clock_.NowMillis());
    int64_t id = 0;
    EXPECT_TRUE(storage->RecordRequest(*request, running, &id));
    return id;
  }

  // Direct access for checks and for rows the store itself would never write.
  SQLite::Database Db(const RequestStorage& storage) {
    // This is a second connection to a file the store may still have open, so what it reads is
    // what the store has really written there.
    return SQLite::Database(storage.db_file().string(), SQLite::OPEN_READWRITE);
  }
  int64_t Scalar(const RequestStorage& storage, const std::string& sql) {
    auto db = Db(storage);
    return db.execAndGet(sql).getInt64();
  }

  std::vector<int64_t> Ids(const std::vector<std::shared_ptr<PharoxRequest>>& requests) {
    std::vector<int64_t> ids;
    for (const auto& r : requests)
      ids.push_back(r->id());
    return ids;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  platform::ScopedPrefixForTesting prefix_;
  FakeClock clock_;
  PharoxConfig config_;
  RequestContext context_;
};

TEST_F(StorageTest, FileNameFollowsFolderAndKey) {
  EXPECT_EQ(RequestStorage::DatabaseFileName("C:\\a", "KEY"), L"C:\\a\\px_KEY_0e.db");
  // A trailing backslash on the folder must not be doubled: both spellings give the same file
  // name.
  EXPECT_EQ(RequestStorage::DatabaseFileName("C:\\a\\", "KEY"), L"C:\\a\\px_KEY_0e.db");
  const std::wstring roaming = platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData);
  // An empty folder selects a default below the roaming application data, and that directory must
  // exist once the name has been asked for.
  EXPECT_EQ(RequestStorage::DatabaseFileName("", "KEY"),
            roaming + L"\\Zedmont\\pharox\\px_KEY_0e.db");
  EXPECT_TRUE(platform::IsDirectory(roaming + L"\\Zedmont\\pharox"));
}

TEST_F(StorageTest, InitCreatesTableInWalMode) {
  auto storage = Open();
  EXPECT_TRUE(
      std::filesystem::exists(*platform::ToHostPath(L"C:\\pharox_db\\px_TESTKEY0TESTKEY0_0e.db")));
  auto db = Db(*storage);
  // SQLite keeps the text of the CREATE statement, so this comparison is exact down to the spacing
  // and column order; a change to the table has to be made here too.
  EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name='pharox_events'").getString(),
            "CREATE TABLE pharox_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,"
            "priority INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,"
            "last_upload_failed_time INTEGER,running INTEGER)");
  // WAL mode is stored in the database file, which is why a fresh connection can see it.
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST_F(StorageTest, InitFailsWhenTheFolderIsMissing) {
  RequestStorage storage([](std::string, StringMap) { return nullptr; }, &clock_);
  EXPECT_FALSE(storage.Init("C:\\no\\such\\folder", config_));
  int64_t id;
  // After a failed Init the store must still accept calls: recording reports failure and loading
  // gives an empty list. `id` may stay unset because it is not read.
  EXPECT_FALSE(storage.RecordRequest(PharoxRequest("e", {}, nullptr), false, &id));
  EXPECT_TRUE(storage.LoadPendingRequests().empty());
}

TEST_F(StorageTest, RecordStoresParamsAsJson) {
  auto storage = Open();
  // StringMap is sorted by key, so "a" comes before "b" in the JSON, and the quote inside the
  // second value must come out escaped.
  const int64_t id = Record(storage.get(), 3, 1, true, {{"a", "1"}, {"b", "x\"y"}});
  auto db = Db(*storage);
  SQLite::Statement row(db,
                        "SELECT event_code, priority, report_count, event_content, "
                        "last_upload_failed_time, running FROM pharox_events WHERE id=?");
  row.bind(1, id);
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "ev");
  EXPECT_EQ(row.getColumn(1).getInt(), 3);
  EXPECT_EQ(row.getColumn(2).getInt(), 1);
  EXPECT_EQ(row.getColumn(3).getString(), R"({"a":"1","b":"x\"y"})");
  // A new row has 0 as its failure time, meaning no upload has failed yet.
  EXPECT_EQ(row.getColumn(4).getInt(), 0);
  EXPECT_EQ(row.getColumn(5).getInt(), 1);
  EXPECT_TRUE(storage->DeleteRequest(id));
  // The row is already gone, so a second delete of the same id must report false.
  EXPECT_FALSE(storage->DeleteRequest(id));
}

TEST_F(StorageTest, FailedUpdatesRecordTimeAndRelease) {
  auto storage = Open();
  const int64_t id = Record(storage.get(), 0, 0, true);
  auto request = MakePharoxRequest("ev", {{"report_count", "1"}}, context_);
  // This request was built separately from the recorded one; the id is what ties the updates to
  // that row.
  request->set_id(id);
  request->set_report_count(1);
  ASSERT_TRUE(storage->UpdateRequest(*request));
  // UpdateRequest writes the failure time but leaves the row taken, while UpdateFailedRequest
  // below also releases it.
  EXPECT_EQ(Scalar(*storage, "SELECT running FROM pharox_events"), 1);
  EXPECT_EQ(Scalar(*storage, "SELECT last_upload_failed_time FROM pharox_events"),
            clock_.NowSeconds());
  // Moves the clock so that the time written by the second update differs from the first.
  clock_.AdvanceSeconds(10);
  request->set_report_count(3);
  ASSERT_TRUE(storage->UpdateFailedRequest(*request));
  EXPECT_EQ(Scalar(*storage, "SELECT running FROM pharox_events"), 0);
  EXPECT_EQ(Scalar(*storage, "SELECT report_count FROM pharox_events"), 3);
  EXPECT_EQ(Scalar(*storage, "SELECT last_upload_failed_time FROM pharox_events"),
            clock_.NowSeconds());
}

TEST_F(StorageTest, LoadsTenByPriorityThenIdAndMarksThemRunning) {
  auto storage = Open();
  std::vector<int64_t> ids;
  // Priorities cycle 0, 1, 2, which gives five rows of each. One load takes ten, so it uses up
  // priorities 2 and 1 and leaves the five rows of priority 0 for the second load.
  for (int i = 0; i < 15; ++i)
    ids.push_back(Record(storage.get(), i % 3, 0, false));
  Record(storage.get(), 9, 0, true);  // running rows are never offered
  auto first = storage->LoadPendingRequests();
  // Priority 2: ids 2,5,8,11,14; priority 1: 1,4,7,10,13; then priority 0.
  EXPECT_EQ(Ids(first), (std::vector<int64_t>{ids[2], ids[5], ids[8], ids[11], ids[14], ids[1],
                                              ids[4], ids[7], ids[10], ids[13]}));
  EXPECT_EQ(first[0]->priority(), 2);
  EXPECT_EQ(first[0]->event_code(), "ev");
  EXPECT_TRUE(first[0]->valid());
  // The ten rows just loaded plus the one recorded as running make 11.
  EXPECT_EQ(Scalar(*storage, "SELECT COUNT(*) FROM pharox_events WHERE running=1"), 11);
  auto second = storage->LoadPendingRequests();
  EXPECT_EQ(Ids(second), (std::vector<int64_t>{ids[0], ids[3], ids[6], ids[9], ids[12]}));
  EXPECT_TRUE(storage->LoadPendingRequests().empty());
}

TEST_F(StorageTest, BackoffGrowsWithTheSquareOfAttempts) {
  struct Case {
    uint32_t report_count;
    int64_t wait_seconds;  // due only after strictly more than this
  };
  // From 10 attempts on, the wait is (report_count - 2) squared: 10 gives 8 * 8 = 64 seconds, 11
  // gives 81 and 20 gives 324. Below that a row is due at once, marked here by -1.
  const Case cases[] = {{2, -1}, {9, -1}, {10, 64}, {11, 81}, {20, 324}};
  for (const auto& c : cases) {
    auto storage = Open();
    auto request = MakePharoxRequest("ev", {}, context_);
    int64_t id = 0;
    // The row starts as running, so it is UpdateFailedRequest that both releases it and sets the
    // time the wait counts from.
    ASSERT_TRUE(storage->RecordRequest(*request, true, &id));
    request->set_id(id);
    request->set_report_count(c.report_count);
    ASSERT_TRUE(storage->UpdateFailedRequest(*request));
    if (c.wait_seconds >= 0) {
      clock_.AdvanceSeconds(c.wait_seconds);
      // At exactly the wait the row is still held back; one more second makes it due.
      EXPECT_TRUE(storage->LoadPendingRequests().empty()) << c.report_count;
      clock_.AdvanceSeconds(1);
    }
    auto loaded = storage->LoadPendingRequests();
    ASSERT_EQ(loaded.size(), 1u) << c.report_count;
    EXPECT_EQ(loaded[0]->report_count(), c.report_count);
    // The file is shared by all cases, so a row left behind would show up in the next one.
    storage->DeleteRequest(id);
  }
}

TEST_F(StorageTest, RowsOfADeadProcessAreReleased) {
  {
    auto storage = Open();
    Record(storage.get(), 0, 0, true);
    Record(storage.get(), 0, 1, true);
  }  // the process "dies": its named mutex goes with it
  auto storage = Open();
  // Both rows were left marked as running, so getting two back shows that the new store released
  // them.
  EXPECT_EQ(storage->LoadPendingRequests().size(), 2u);
}

TEST_F(StorageTest, RowsOfALiveProcessStayRunning) {
  {
    auto storage = Open();
    Record(storage.get(), 0, 0, true);
  }
  uint32_t error = 0;
  // Stands in for a second process using the same app key. It is created after the first store has
  // closed and before the next one opens, and as a local declared earlier it outlives that store.
  auto other = platform::NamedMutex::Create(L"TPharoxClient_TESTKEY0TESTKEY0", true, &error);
  ASSERT_EQ(error, 0u);
  auto storage = Open();
  EXPECT_TRUE(storage->LoadPendingRequests().empty());
  EXPECT_EQ(Scalar(*storage, "SELECT running FROM pharox_events"), 1);
}

TEST_F(StorageTest, UnusableRowsAreDeletedAndLoadingGoesOn) {
  auto storage = Open();
  const int64_t good1 = Record(storage.get(), 0, 0, false);
  // The fixed seed gives the same text in every run. The characters span '!' to 'z', which
  // includes the quote and the backslash that JSON has to escape.
  std::mt19937 rng(3);
  std::string noise;
  for (int i = 0; i < 80000; ++i)
    noise.push_back(static_cast<char>('!' + rng() % 90));
  {
    auto db = Db(*storage);
    // Three ways for content to be unusable: broken JSON, an object whose value is a number
    // instead of a string, and an array instead of an object.
    for (const char* content : {"{not json", R"({"a":1})", "[]"}) {
      SQLite::Statement insert(db,
                               "INSERT INTO pharox_events (event_code, priority, report_count, "
                               "event_time, event_content, last_upload_failed_time, running) "
                               "VALUES ('bad', 0, 0, 0, ?, 0, 0)");
      insert.bind(1, content);
      insert.exec();
    }
  }
  Record(storage.get(), 0, 0, false, {{"blob", noise}});  // can never fit a frame
  const int64_t good2 = Record(storage.get(), 0, 0, false);
  // The four bad rows lie between the good ones in id order and share their priority, so reaching
  // `good2` proves that loading went past them. Of six rows, two remain.
  EXPECT_EQ(Ids(storage->LoadPendingRequests()), (std::vector<int64_t>{good1, good2}));
  EXPECT_EQ(Scalar(*storage, "SELECT COUNT(*) FROM pharox_events"), 2);
}

}  // namespace
}  // namespace pharox
