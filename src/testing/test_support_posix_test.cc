/*
 * Checks the POSIX side of the test helpers against the real system: an environment variable, a
 * loopback connection and shell commands. The three ways of running a command share one table of
 * cases, so their exit codes must agree while the captured text differs by stream.
 */
#include "src/testing/test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace testing_support {
namespace {

TEST(ScopedEnvVarTest, EmptyValueIsAValue) {
  ScopedEnvVar empty("TEST_SUPPORT_SCOPED_ENV_VAR", "");
  // Tells an empty value from an absent one: getenv returns null for an unset variable, and null
  // does not compare equal to "".
  EXPECT_STREQ(std::getenv("TEST_SUPPORT_SCOPED_ENV_VAR"), "");
}

TEST(ClosedPortTest, ConnectingIsRefused) {
  const int port = ClosedPort();
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65536);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // Saved before close, which may overwrite errno.
  const int err = errno;
  close(fd);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, ECONNREFUSED);
}

TEST(RunCommandTest, ExitCodesAndWhichStreamsAreCaptured) {
  struct Case {
    std::string command;
    int exit_code;
    std::string merged;       // RunCommand
    std::string stdout_only;  // RunCommandStdout
  };
  const Case cases[] = {
      {"printf out", 0, "out", "out"},
      {"sh -c 'printf out; printf err >&2; exit 3'", 3, "outerr", "out"},
      {"kill -9 $$", -1, "", ""},  // the shell killed by a signal: no exit code
      {"exit 255", 255, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandResult merged = RunCommand(c.command);
    EXPECT_EQ(merged.exit_code, c.exit_code);
    EXPECT_EQ(merged.output, c.merged);
    CommandResult out = RunCommandStdout(c.command + " 2>/dev/null");
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_EQ(out.output, c.stdout_only);
    EXPECT_EQ(RunShell(c.command + " >/dev/null 2>&1"), c.exit_code);
  }
  // Binary output survives whole, larger than one read.
  CommandResult big = RunCommand("head -c 20000 /dev/zero");
  EXPECT_EQ(big.exit_code, 0);
  // The explicit count keeps the comparison over all 20000 zero bytes; a C string would end at the
  // first.
  EXPECT_EQ(big.output, std::string(20000, '\0'));
}

}  // namespace
}  // namespace testing_support
