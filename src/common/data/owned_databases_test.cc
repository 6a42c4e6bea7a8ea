// Every SQLite file the product owns, found damaged (random bytes, or cut in half), is set aside
// under a dated name and replaced by a fresh, working one; the log names both files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "pharox_sdk/src/report/pharox_config.h"
#include "pharox_sdk/src/report/storage.h"
#include "src/common/base/product_locations.h"
#include "src/common/data/config_table.h"
#include "src/common/data/install_state_table.h"
#include "src/nimbrel_install/src/global_config/testing/log_capture.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"

namespace data {
namespace {

namespace fs = std::filesystem;

// `path` is a function because the location depends on the prefix, which changes in each round of
// the test; it has to be called after the locations are initialised.
struct OwnedFile {
  const char* name;
  std::function<std::wstring()> path;
  // Opens the file the way the product does and proves it works; false when it does not.
  std::function<bool(const std::wstring& path)> use;
};

const OwnedFile kFiles[] = {
    {"event store", [] { return pharox::RequestStorage::DatabaseFileName("", "TESTKEY000000001"); },
     [](const std::wstring&) {
       // Init works out the file from the app key instead of taking the path, so the key set here
       // must be the one used for `path` above.
       pharox::RequestStorage storage([](std::string, pharox::StringMap) { return nullptr; });
       pharox::PharoxConfig config;
       config.app_key = "TESTKEY000000001";
       return storage.Init("", config);
     }},
    {"configs", [] { return config_table::UserDbFile(L"Configs.db"); },
     [](const std::wstring& path) {
       // The table is local, so its connection is closed when the lambda returns and the test can
       // then alter the file.
       config_table::ConfigTable table(path);
       config_table::ConfigRecord r;
       r.key = "k";
       r.value = "v";
       return table.SetConfig(r) && table.GetConfig("k").has_value();
     }},
    {"oem table", [] { return config_table::UserDbFile(L"OTable.db"); },
     [](const std::wstring& path) {
       // The OEM file is opened through the base class, as a plain row is enough to prove that it
       // works.
       config_table::ConfigTable table(path);
       config_table::ConfigRecord r;
       r.key = "oem";
       r.value = "1";
       return table.SetConfig(r) && table.GetConfig("oem").has_value();
     }},
    {"install states", [] { return config_table::UserDbFile(L"install_states.db"); },
     [](const std::wstring&) {
       InstallStateTable table;
       return table.SaveInstallState("com.x", "{}") && table.GetInstallState("com.x") == "{}";
     }},
};

enum class Damage { kRandomBytes, kCutInHalf };

// Either halves the file, which keeps the start of it intact, or replaces it with 64 * 1024 =
// 65536 random bytes, which leaves no valid header. The fixed seed gives the same bytes in each
// run.
void DamageFile(const fs::path& file, Damage damage) {
  if (damage == Damage::kCutInHalf) {
    fs::resize_file(file, fs::file_size(file) / 2);
    return;
  }
  std::mt19937 rng(3);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 64 * 1024; ++i)
    out.put(static_cast<char>(rng()));
}

class OwnedDatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
  }
  void TearDown() override { base::ProductLocations::Instance().ResetForTesting(); }
};

TEST_F(OwnedDatabasesTest, DamagedFilesAreSetAsideAndStartedAfresh) {
  for (const OwnedFile& f : kFiles) {
    for (Damage damage : {Damage::kRandomBytes, Damage::kCutInHalf}) {
      SCOPED_TRACE(std::string(f.name) +
                   (damage == Damage::kRandomBytes ? ", random bytes" : ", cut in half"));
      // Declared inside the loop so that each of the eight rounds has its own prefix, and a file
      // set aside in one round is not counted in the next.
      platform::ScopedPrefixForTesting prefix;
      base::ProductLocations::Instance().ResetForTesting();
      base::ProductLocations::Instance().Init(L"Nimbrel");
      const std::wstring path = f.path();
      const fs::path host = *platform::ToHostPath(path);
      ASSERT_TRUE(f.use(path)) << "a fresh file works";
      // Enough pages that half a file is a damaged file, not an empty one.
      {
        SQLite::Database db(host.string(), SQLite::OPEN_READWRITE);
        // Moves the logged pages into the main file and leaves WAL mode. Otherwise part of the
        // data could sit in the log beside it, and damaging the main file would not touch that
        // part.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
        db.exec("CREATE TABLE IF NOT EXISTS filler(x BLOB)");
        // 20 rows of 4000 bytes make at least 80000 bytes, so the half that stays has a valid
        // header but lacks pages.
        for (int i = 0; i < 20; ++i)
          db.exec("INSERT INTO filler VALUES(randomblob(4000))");
      }
      DamageFile(host, damage);
      // Started after the damage, so the text holds messages from the second opening alone.
      nimbrel::testing::LogCapture log;
      EXPECT_TRUE(f.use(path)) << "the damaged file stays in the way";
      const std::string text = log.Finish();
      int aside = 0;
      for (const auto& entry : fs::directory_iterator(host.parent_path())) {
        const std::string name = entry.path().filename().string();
        // Adds 1 for each matching name. A total of 0 would mean that the damaged file was not
        // kept, and 2 that something was set aside twice.
        aside += name.starts_with(host.filename().string() + ".damaged-");
      }
      EXPECT_EQ(aside, 1);
      EXPECT_NE(text.find("is damaged"), std::string::npos) << text;
      EXPECT_NE(text.find(host.string() + ".damaged-"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace data
