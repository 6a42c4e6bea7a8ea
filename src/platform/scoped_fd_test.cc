/*
 * Checks descriptor ownership against the kernel's own view of what is open, and whole-file reads
 * against real files, a folder and a /proc entry.
 */
#include "src/platform/scoped_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "src/platform/prefix.h"

namespace platform {
namespace {

// F_GETFD fails on a number that is not open, so this does not depend on what the wrapper
// believes.
bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(ScopedFdTest, ClosesWhatItOwnsOnce) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    ScopedFd fd(raw);
    ScopedFd moved(std::move(fd));
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ScopedFd kept(raw);
  EXPECT_EQ(kept.release(), raw);
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(IsOpen(raw));
  // After release() the descriptor is open but unowned; this hands it back so that the plain
  // reset() has something to close.
  kept.reset(raw);
  kept.reset();
  EXPECT_FALSE(IsOpen(raw));
}

TEST(ReadFileToStringTest, WholeFilesMissingFilesAndTheSizeLimit) {
  ScopedPrefixForTesting prefix;
  const std::filesystem::path file = prefix.path() / "data.bin";
  // The explicit length 3 keeps the zero byte inside the literal. The 40003 bytes take three reads
  // of at most 16384, so joining the chunks is covered too.
  const std::string data = std::string("a\0b", 3) + std::string(40000, 'x');
  std::ofstream(file, std::ios::binary) << data;
  EXPECT_EQ(ReadFileToString(file), data);
  EXPECT_EQ(ReadFileToString(file, data.size()), data);
  EXPECT_EQ(ReadFileToString(file, data.size() - 1), std::nullopt);
  EXPECT_EQ(ReadFileToString(prefix.path() / "missing"), std::nullopt);
  // Opening a folder for reading succeeds on Linux; it is the read that fails.
  EXPECT_EQ(ReadFileToString(prefix.path()), std::nullopt);  // a folder
  EXPECT_TRUE(ReadFileToString("/proc/self/stat"));          // size 0 in stat, content on read
}

}  // namespace
}  // namespace platform
