/*
 * Provides the same test helpers on Winsock, the C runtime and cmd.exe. ListenLoopback starts
 * Winsock for the process, and the other socket calls rely on that having happened; ClosedPort
 * brings its own start and cleanup. For argument recording, ArgumentRecorderProgram sets an
 * environment variable and returns this program's own bytes; the started copy finds the variable
 * in RecordArgumentsIfAsked, writes its arguments and leaves main before any test runs.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "src/testing/test_support.h"

namespace testing_support {

// _putenv_s changes the C runtime's copy (what getenv reads) and the process environment that
// children inherit; an empty value removes the variable.
ScopedEnvVar::ScopedEnvVar(const char* name, const char* value) : name_(name) {
  // Copied first, since _putenv_s may invalidate the pointer getenv returned.
  if (const char* old = std::getenv(name))
    old_ = old;
  _putenv_s(name, value ? value : "");
}

ScopedEnvVar::~ScopedEnvVar() {
  _putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
}

int ClosedPort() {
  WSADATA wsa;
  // Winsock counts starts and cleanups, so this pair leaves sockets opened under WinsockReady
  // working.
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

// Winsock for the process's test sockets, started once and never stopped (the servers may live
// until exit).
bool WinsockReady() {
  // A local static is initialized once even when threads race here. A failure is remembered too:
  // later calls return false without another attempt.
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
  // A hang-up or error on the socket also counts as ready; a timeout and a failed poll both give
  // false.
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
  // The accepted socket is a handle of its own, so inheritance is switched off for it separately
  // from the listener.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
  return static_cast<TestSocket>(s);
}

long RecvSome(TestSocket s, char* buffer, size_t size) {
  // Winsock takes an int length. A size of 3 GiB would turn negative in the cast, so one call
  // moves at most 1 GiB and the caller goes by the returned count.
  return recv(Native(s), buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
}

long SendSome(TestSocket s, const char* data, size_t size) {
  return send(Native(s), data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
}

void ShutdownSocket(TestSocket s) {
  shutdown(Native(s), SD_BOTH);
}

void CloseSocket(TestSocket s) {
  closesocket(Native(s));
}

namespace {

// The commands run through cmd.exe, as _popen and system do on Windows.
CommandResult Capture(const std::string& command) {
  CommandResult r;
  // Binary mode keeps the child's line ends: "echo out" ends in \r\n, not \n.
  FILE* p = _popen(command.c_str(), "rb");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.output.append(buf, n);
  // _pclose returns the exit code itself, so "exit 3" gives 3 without decoding.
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

std::string ArgumentRecorderProgram(const std::filesystem::path& record) {
  // The variable stays set after this returns, because the copy is started later and must inherit
  // it.
  _wputenv_s(L"NIMBREL_TEST_RECORD_ARGS", record.wstring().c_str());
  wchar_t self[32768];
  // The returned length excludes the terminator, so it gives the exact size of the path string.
  const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  return ReadFileText(std::filesystem::path(std::wstring(self, n)));
}

bool RecordArgumentsIfAsked(int, char**) {
  const wchar_t* record = _wgetenv(L"NIMBREL_TEST_RECORD_ARGS");
  if (!record || !*record)
    return false;
  int count = 0;
  // The wide command line is parsed again because the narrow argv passed to main can lose
  // characters outside the ANSI code page.
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string text;
  for (int i = 1; args && i < count; ++i) {
    // With length -1 the size includes the terminating null: "ab" gives 3 and a string of 2, an
    // empty argument gives 1 and is recorded as []. A failed conversion gives 0 and also an empty
    // string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
    if (size > 1)
      WideCharToMultiByte(CP_UTF8, 0, args[i], -1, arg.data(), size, nullptr, nullptr);
    text += "[" + arg + "]";
  }
  LocalFree(args);
  const std::filesystem::path target(record);
  const std::filesystem::path tmp = target.wstring() + L".tmp";
  {
    // The inner block closes the stream before the rename, as Windows refuses to rename a file
    // this stream still holds open. A reader waiting for the target then finds it complete.
    std::ofstream out(tmp, std::ios::binary);
    out << text;
  }
  std::error_code ec;
  // With ec a failed rename does not throw; the function still returns true, so main ends without
  // running tests.
  std::filesystem::rename(tmp, target, ec);
  return true;
}

}  // namespace testing_support
