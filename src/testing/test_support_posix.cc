/*
 * Gives tests self-restoring environment variables, loopback TCP sockets and shell commands with
 * captured output, on plain POSIX calls. A test server goes from ListenLoopback through
 * WaitReadable to AcceptConnection, then moves bytes with RecvSome and SendSome; the caller owns
 * each descriptor it gets and ends it with CloseSocket. Commands go through popen or system, and
 * one decoder turns their wait status into an exit code.
 */
#include "src/testing/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

ScopedEnvVar::ScopedEnvVar(const char* name, const char* value) : name_(name) {
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // returned. An unset variable leaves old_ empty, which is not the same as one set to "".
  if (const char* old = std::getenv(name))
    old_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnvVar::~ScopedEnvVar() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  // The zeroed port asks the kernel for a free one; getsockname then writes its choice back into
  // addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

TestSocket ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return kNoSocket;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // Once listen succeeds, clients can connect before the test accepts them. The port is written
  // only on success.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return kNoSocket;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

namespace {

bool Wait(TestSocket s, short events, int timeout_ms) {
  // A hang-up or socket error also makes poll return 1, so true means the next call will not
  // block, not that data is there. A timeout and a failed poll both give false.
  pollfd p{static_cast<int>(s), events, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

bool WaitReadable(TestSocket s, int timeout_ms) {
  return Wait(s, POLLIN, timeout_ms);
}

bool WaitWritable(TestSocket s, int timeout_ms) {
  return Wait(s, POLLOUT, timeout_ms);
}

TestSocket AcceptConnection(TestSocket listener) {
  // The accepted descriptor does not take close-on-exec from the listener, so it is asked for
  // again.
  int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return kNoSocket;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

long RecvSome(TestSocket s, char* buffer, size_t size) {
  return recv(static_cast<int>(s), buffer, size, 0);
}

long SendSome(TestSocket s, const char* data, size_t size) {
  return send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
}

void ShutdownSocket(TestSocket s) {
  shutdown(static_cast<int>(s), SHUT_RDWR);
}

void CloseSocket(TestSocket s) {
  close(static_cast<int>(s));
}

namespace {

// The value -1 is tested first because pclose and system return it for their own failure. On Linux
// "exit 3" gives status 768, decoded to 3; a child killed by a signal gives -1.
int ExitCode(int status) {
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandResult Capture(const std::string& command) {
  CommandResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.output.append(buf, n);
  r.exit_code = ExitCode(pclose(p));
  return r;
}

}  // namespace

CommandResult RunCommand(const std::string& command) {
  return Capture(command + " 2>&1");
}

CommandResult RunCommandStdout(const std::string& command) {
  return Capture(command);
}

int RunShell(const std::string& command) {
  return ExitCode(std::system(command.c_str()));
}

std::string ArgumentRecorderProgram(const std::filesystem::path& record) {
  // The script writes a .tmp file and then renames it, so a test waiting for the record never
  // reads half of it. Arguments a and "b c" give [a][b c].
  return "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + record.string() +
         ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\nexit 0\n";
}

bool RecordArgumentsIfAsked(int, char**) {
  return false;
}

}  // namespace testing_support
