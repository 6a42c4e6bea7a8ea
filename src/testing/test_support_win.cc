/*
 * Implements the test helpers on Windows with the C runtime, Winsock and cmd.exe. A socket travels
 * through the portable interface as a TestSocket and is cast back to SOCKET at each call.
 * ListenLoopback starts Winsock for the rest of the process, so it has to come before the other
 * socket helpers, while ClosedPort pairs its own startup and cleanup.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "src/testing/test_support.h"

namespace testing_support {

// _putenv_s changes the C runtime's copy (what getenv reads) and the process environment that
// children inherit; an empty value removes the variable.
ScopedEnvVar::ScopedEnvVar(const char* name, const char* value) : name_(name) {
  // Copied into a string before the change below, since getenv's pointer may not survive it. An
  // unset variable leaves old_ empty, and the destructor then removes the variable again.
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
    // The zeroed port asks the system to choose a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    // The socket was bound but never listened, so once it closes, connections to the port are
    // refused unless something else takes it.
    closesocket(s);
  }
  WSACleanup();
  return port;
}

namespace {

// Winsock for the process's test sockets, started once and never stopped (the servers may live
// until exit).
bool WinsockReady() {
  // A static local is initialised once even when several threads arrive together, and a failed
  // start is remembered too.
  static const bool ready = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  return ready;
}

SOCKET Native(TestSocket s) {
  return static_cast<SOCKET>(s);
}

bool Wait(TestSocket s, short events, int timeout_ms) {
  WSAPOLLFD p{Native(s), events, 0};
  // A hang-up or an error also counts as ready, so the caller learns of it from the recv or send
  // that follows. A time-out gives 0 and a failed poll a negative number, both false.
  return WSAPoll(&p, 1, timeout_ms) > 0;
}

}  // namespace

TestSocket ListenLoopback(int* port) {
  if (!WinsockReady())
    return kNoSocket;
  // Not inheritable, as SOCK_CLOEXEC on Linux: children never hold the test's connections.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  *port = ntohs(addr.sin_port);
  return static_cast<TestSocket>(s);
}

bool WaitReadable(TestSocket s, int timeout_ms) {
  return Wait(s, POLLRDNORM, timeout_ms);
}

bool WaitWritable(TestSocket s, int timeout_ms) {
  return Wait(s, POLLWRNORM, timeout_ms);
}

TestSocket AcceptConnection(TestSocket listener) {
  SOCKET s = accept(Native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET)
    return kNoSocket;
  // accept has no flag for this, so inheritance is switched off afterwards.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL one = TRUE;
  // Sends small writes at once instead of holding them back to be merged.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
  return static_cast<TestSocket>(s);
}

long RecvSome(TestSocket s, char* buffer, size_t size) {
  // Winsock takes an int length, so a larger size is cut to 1 GiB and the caller must loop on the
  // returned count.
  return recv(Native(s), buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
}

long SendSome(TestSocket s, const char* data, size_t size) {
  return send(Native(s), data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
}

void ShutdownSocket(TestSocket s) {
  // The handle stays valid after this; CloseSocket still has to release it.
  shutdown(Native(s), SD_BOTH);
}

void CloseSocket(TestSocket s) {
  closesocket(Native(s));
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
  // Reads until the pipe ends before _pclose waits, as a child blocked on a full pipe would never
  // exit.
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
