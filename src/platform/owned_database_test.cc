/*
 * Runs the move on real files in a temporary prefix, once with a database and both side files
 * present and once with no file at all, to pin the new names and the error report.
 */
#include "src/platform/owned_database.h"

#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(MoveDamagedFileAsideTest, KeepsTheFileAndItsLogUnderADatedName) {
  ScopedPrefixForTesting prefix;
  const fs::path db = prefix.path() / "px_events.db";
  Write(db, "not a database");
  // SQLite finds a write-ahead log by adding "-wal" to the database's name, so the log has to
  // follow the rename for the kept pair to stay readable together.
  Write(fs::path(db.string() + "-wal"), "log");
  Write(fs::path(db.string() + "-shm"), "index");

  std::error_code ec;
  const std::optional<fs::path> aside = MoveDamagedFileAside(db, &ec);
  ASSERT_TRUE(aside) << ec.message();
  // The stamp depends on the clock, so only its shape is matched: eight digits, a dash, six
  // digits. The id at the end is this process's own.
  EXPECT_TRUE(std::regex_match(
      aside->filename().string(),
      std::regex("px_events\\.db\\.damaged-[0-9]{8}-[0-9]{6}-" + std::to_string(getpid()))))
      << *aside;
  EXPECT_EQ(testing_support::ReadFileText(*aside), "not a database");
  EXPECT_EQ(testing_support::ReadFileText(aside->string() + "-wal"), "log");
  // Nothing of the damaged file is left under the name the fresh one takes.
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_FALSE(fs::exists(db.string() + "-shm"));
}

TEST(MoveDamagedFileAsideTest, AFileThatCannotBeRenamedIsReported) {
  ScopedPrefixForTesting prefix;
  std::error_code ec;
  EXPECT_FALSE(MoveDamagedFileAside(prefix.path() / "missing.db", &ec));
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace platform
