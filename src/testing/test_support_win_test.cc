#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/testing/test_support.h"

namespace testing_support {
namespace {

// Windows keeps no empty variables: setting one to "" removes it.
TEST(ScopedEnvVarTest, EmptyValueRemovesTheVariable) {
  ScopedEnvVar set("TEST_SUPPORT_SCOPED_ENV_VAR", "x");
  {
    ScopedEnvVar empty("TEST_SUPPORT_SCOPED_ENV_VAR", "");
    EXPECT_EQ(std::getenv("TEST_SUPPORT_SCOPED_ENV_VAR"), nullptr);
  }
  EXPECT_STREQ(std::getenv("TEST_SUPPORT_SCOPED_ENV_VAR"), "x");
}

TEST(ClosedPortTest, ConnectingIsRefused) {
  const int port = ClosedPort();
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65536);
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  const int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  const int err = WSAGetLastError();
  closesocket(s);
  WSACleanup();
  EXPECT_EQ(rc, SOCKET_ERROR);
  EXPECT_EQ(err, WSAECONNREFUSED);
}

TEST(RunCommandTest, ExitCodesAndWhichStreamsAreCaptured) {
  struct Case {
    std::string command;
    int exit_code;
    std::string merged;       // RunCommand
    std::string stdout_only;  // RunCommandStdout
  };
  // Exit codes and stdout only, in single commands: Wine's cmd takes no redirection after a
  // group and leaves stderr out of a following 2>&1. cmd's echo keeps the space before a
  // redirection.
  const Case cases[] = {
      {"echo out", 0, "out \r\n", "out \r\n"},
      {"exit 3", 3, "", ""},
      {"exit 255", 255, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandResult merged = RunCommand(c.command);
    EXPECT_EQ(merged.exit_code, c.exit_code);
    EXPECT_EQ(merged.output, c.merged);
    CommandResult out = RunCommandStdout(c.command + " 2>NUL");
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_EQ(out.output, c.stdout_only);
    EXPECT_EQ(RunShell(c.command + " >NUL 2>&1"), c.exit_code);
  }
}

}  // namespace
}  // namespace testing_support
