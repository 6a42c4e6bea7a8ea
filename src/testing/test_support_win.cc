#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>

#include "src/testing/test_support.h"

namespace testing_support {

// _putenv_s changes the C runtime's copy (what getenv reads) and the process environment that
// children inherit; an empty value removes the variable.
ScopedEnvVar::ScopedEnvVar(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name))
    old_ = old;
  _putenv_s(name, value ? value : "");
}

ScopedEnvVar::~ScopedEnvVar() {
  _putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
}

int ClosedPort() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    return 0;
  int port = 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    closesocket(s);
  }
  WSACleanup();
  return port;
}

namespace {

// The commands run through cmd.exe, as _popen and system do on Windows.
CommandResult Capture(const std::string& command) {
  CommandResult r;
  FILE* p = _popen(command.c_str(), "rb");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.output.append(buf, n);
  r.exit_code = _pclose(p);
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
  return std::system(command.c_str());
}

}  // namespace testing_support
