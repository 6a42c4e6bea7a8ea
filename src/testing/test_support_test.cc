/*
 * Exercises reading whole files and changing an environment variable for a scope. The file cases
 * run in a randomly named folder that is removed afterwards, and the variable cases nest scopes so
 * that each exit must bring back the state just outside it.
 */
#include "src/testing/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("test_support." + std::to_string(std::random_device()()));
    fs::create_directory(path_);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal instead of throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ReadFileTextTest, KeepsEveryByteAndGivesEmptyForWhatCannotBeRead) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The count of 6 keeps the embedded NUL: a, CR, LF, b, NUL, c.
  const std::string bytes = std::string("a\r\nb\0c", 6) + std::string(100000, '\xff');
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // read.
  std::ofstream(dir.path() / "data.bin", std::ios::binary) << bytes;
  std::ofstream(dir.path() / "empty.bin", std::ios::binary);
  EXPECT_EQ(ReadFileText(dir.path() / "data.bin"), bytes);
  EXPECT_EQ(ReadFileText(dir.path() / "empty.bin"), "");
  EXPECT_EQ(ReadFileText(dir.path() / "missing"), "");
  EXPECT_EQ(ReadFileText(dir.path()), "");  // a folder
}

TEST(ScopedEnvVarTest, RestoresSetAndUnsetStatesAcrossNesting) {
  const char* kName = "TEST_SUPPORT_SCOPED_ENV_VAR";
  ScopedEnvVar absent(kName, nullptr);  // whatever the environment had
  {
    ScopedEnvVar outer(kName, "outer");
    EXPECT_STREQ(std::getenv(kName), "outer");
    {
      ScopedEnvVar removed(kName, nullptr);
      EXPECT_EQ(std::getenv(kName), nullptr);
      {
        ScopedEnvVar inner(kName, "inner");
        EXPECT_STREQ(std::getenv(kName), "inner");
      }
      EXPECT_EQ(std::getenv(kName), nullptr);
    }
    EXPECT_STREQ(std::getenv(kName), "outer");
  }
  EXPECT_EQ(std::getenv(kName), nullptr);
}

}  // namespace
}  // namespace testing_support
