/*
 * Covers what needs a real process or a misbehaving server: resuming after SIGKILL, giving back
 * reserved disk space after a failure, and enforcing the size limit. The kill test runs this same
 * binary again as its child, with TeemoChildProcess as the child's only test. The other two point
 * a Teemo at a HostileServer and inspect the partial file left next to the target.
 */
#include "src/kits/teemo/teemo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "src/common/net/testing/hostile_server.h"
#include "src/kits/teemo/slice_index.h"
#include "src/kits/teemo/testing/teemo_fixture.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

// Linux only: a killed child process, and servers from the network library's hostile set.
namespace teemo {
namespace {

namespace fs = std::filesystem;
using testing::FastOptions;
using testing::kSize;
using testing::MakeBody;
using testing::Md5Hex;
using testing::Seen;
using testing::TeemoTest;
using testing::TestHttpServer;
using testing::Throttled;
using testing_support::ReadFileText;

TEST_F(TeemoTest, ResumesAfterTheProcessWasKilled) {
  // Slows the transfer so that the parent has time to see a partial index before the child is
  // done.
  server_.SetBehaviour(Throttled());
  std::string url = server_.Url();
  std::vector<std::string> args = {"/proc/self/exe",
                                   "--gtest_filter=TeemoChildProcess.DownloadUntilKilled"};
  std::vector<std::string> env = {"TEEMO_CHILD_URL=" + url, "TEEMO_CHILD_TARGET=" + target_};
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of args and env, so those vectors must not change until
  // the spawn. Both pointer arrays need the closing null.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e)
    envp.push_back(*e);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  // Kill it once its index records a quarter of the file.
  int64_t recorded = 0;
  while (recorded < static_cast<int64_t>(kSize) / 4) {
    // Until the child has written its first index this yields nullopt and the loop simply tries
    // again.
    if (std::optional<IndexRecord> r = ReadIndexFile(target_ + ".efdindex")) {
      // Each index holds the full state, so the sum starts afresh instead of adding to the
      // previous reading.
      recorded = 0;
      for (const Slice& s : r->slices)
        recorded += s.done;
    }
    int status = 0;
    // With WNOHANG, 0 means the child is still running. Without this check a child that died early
    // would leave the loop spinning for ever.
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "child ended early";
    usleep(2000);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  server_.SetBehaviour({});
  // From here the counter covers the second download alone, so a value below kSize shows that part
  // of the file came from the first.
  server_.ResetCounters();
  Teemo t(FastOptions());
  Seen seen;
  ExpectDownloaded(StartRecorded(t, seen, url).get(), body_);
  EXPECT_LT(server_.bytes_served(), static_cast<int64_t>(kSize));
}

// Runs only as the child of ResumesAfterTheProcessWasKilled.
TEST(TeemoChildProcess, DownloadUntilKilled) {
  const char* url = getenv("TEEMO_CHILD_URL");
  const char* target = getenv("TEEMO_CHILD_TARGET");
  // In an ordinary run of the whole binary the variables are unset and this test skips itself.
  if (!url || !target)
    GTEST_SKIP() << "child helper";
  Teemo t(FastOptions());
  t.Start(url, target, {}).wait();
  ADD_FAILURE() << "should have been killed";
}

using net::testing::HostileServer;

HostileServer::Behaviour Raw(std::string answer) {
  HostileServer::Behaviour b;
  b.mode = HostileServer::Mode::kRawAnswer;
  b.hostile_path = "/file.bin";
  b.raw_answer = std::move(answer);
  return b;
}

std::string Url(const HostileServer& s) {
  return "http://127.0.0.1:" + std::to_string(s.port()) + "/file.bin";
}

constexpr int64_t kAnnounced = int64_t{512} << 20;
constexpr int64_t kSent = 64 * 1024;

// A head announcing 512 MiB, then 64 KiB of it, then the connection ends.
std::string BrokenOff(const std::string& status_and_range) {
  // For a 206 the length is one less, matching the range 0 to kAnnounced - 2 that the callers
  // send: kAnnounced - 1 bytes, so the answer covers all but the last byte of the file.
  return "HTTP/1.1 " + status_and_range + "Content-Length: " +
         std::to_string(status_and_range.rfind("206", 0) == 0 ? kAnnounced - 1 : kAnnounced) +
         "\r\nConnection: close\r\n\r\n" + std::string(kSent, 'x');
}

// Counts blocks really allocated, in units of 512 bytes, because the file size alone would include
// holes. A failed stat gives -1, which would pass an upper bound, so the caller first asserts that
// the file exists.
int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

TEST_F(TeemoTest, AFailedTaskGivesBackTheSpaceItReservedButKeepsWhatItWrote) {
  const std::string answers[] = {
      BrokenOff("200 OK\r\n"),
      BrokenOff("206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(kAnnounced - 2) +
                "/" + std::to_string(kAnnounced) + "\r\n"),
  };
  for (const std::string& answer : answers) {
    HostileServer server(Raw(answer));
    Options o = FastOptions(1);
    // The first broken transfer then ends the task instead of being retried.
    o.max_slice_retries = 0;
    Teemo t(o);
    Outcome outcome = t.Start(Url(server), target_, {}).get();
    EXPECT_NE(outcome.result, Result::kSuccess);
    ASSERT_TRUE(Exists(".teemo")) << answer.substr(0, 20);
    // The written prefix may stay for a resume; the rest of the reservation may not.
    EXPECT_LT(AllocatedBytes(target_ + ".teemo"), 8 << 20) << answer.substr(0, 20);
    std::string head(kSent, '\0');
    std::ifstream(target_ + ".teemo", std::ios::binary).read(head.data(), kSent);
    EXPECT_EQ(head, std::string(kSent, 'x'));
    RemovePartialFiles(target_);
    EXPECT_FALSE(Exists(".teemo"));
    EXPECT_FALSE(Exists(".efdindex"));
  }
}

TEST_F(TeemoTest, AFileLargerThanAllowedFailsWithoutFillingTheDisk) {
  // The three cases reach the limit differently: by bytes received when no length is given, by the
  // announced length, and by the total in Content-Range.
  HostileServer::Behaviour endless;
  endless.mode = HostileServer::Mode::kEndless;  // no length: ends only when we stop reading
  endless.hostile_path = "/file.bin";
  HostileServer::Behaviour announced = endless;
  announced.announced_length = kAnnounced;
  const HostileServer::Behaviour cases[] = {
      endless,
      announced,
      Raw(BrokenOff("206 Partial Content\r\nContent-Range: bytes 0-" +
                    std::to_string(kAnnounced - 2) + "/" + std::to_string(kAnnounced) + "\r\n")),
  };
  for (const HostileServer::Behaviour& b : cases) {
    HostileServer server(b);
    Teemo t(FastOptions(2));
    ASSERT_TRUE(t.SetMaxFileSize(1 << 20));
    Outcome outcome = t.Start(Url(server), target_, {}).get();
    EXPECT_EQ(outcome.result, Result::kTooLarge);
    EXPECT_FALSE(Exists(""));
    if (Exists(".teemo")) {
      EXPECT_LE(static_cast<int64_t>(fs::file_size(target_ + ".teemo")), int64_t{1} << 20);
    }
    // A generous bound, but one that a task reading the announced 512 MiB would break.
    EXPECT_LE(server.bytes_sent(), uint64_t{64} << 20);
    RemovePartialFiles(target_);
  }
  // The limit holds only while idle, and a file within it downloads as before.
  Teemo t(FastOptions());
  // The limit equals the size of the body, which shows that it is inclusive.
  ASSERT_TRUE(t.SetMaxFileSize(static_cast<int64_t>(body_.size())));
  ExpectDownloaded(t.Start(server_.Url(), target_, {}).get(), body_);
}

}  // namespace
}  // namespace teemo
