#ifndef SRC_TESTING_TEST_SUPPORT_H_
#define SRC_TESTING_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// The whole file as bytes; empty when it cannot be read (tests compare contents, not errors).
std::string ReadFileText(const std::filesystem::path& path);

// Sets (or, with nullptr, removes) an environment variable and restores the old state on exit.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const char* value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A loopback TCP port that nothing listens on (bound once by the kernel's choice, then released).
int ClosedPort();

// Loopback TCP for test servers, the same calls on both systems: a descriptor on Linux, a Winsock
// socket on Windows (INVALID_SOCKET is -1 as well).
using TestSocket = intptr_t;
inline constexpr TestSocket kNoSocket = -1;
// Listens on 127.0.0.1 at a port of the system's choice; kNoSocket on failure.
TestSocket ListenLoopback(int* port);
// Waits up to timeout_ms for a socket to read from (a connection to accept) or to write to.
bool WaitReadable(TestSocket s, int timeout_ms);
bool WaitWritable(TestSocket s, int timeout_ms);
// A connection from a listener that WaitReadable reported; kNoSocket on failure. Small writes
// go out at once (no Nagle delay).
TestSocket AcceptConnection(TestSocket listener);
// recv and send; bytes moved, 0 at the peer's end, negative on an error. Sending to a closed
// peer is an error, never a signal.
long RecvSome(TestSocket s, char* buffer, size_t size);
long SendSome(TestSocket s, const char* data, size_t size);
// Ends both directions; the socket stays valid until CloseSocket.
void ShutdownSocket(TestSocket s);
void CloseSocket(TestSocket s);

struct CommandResult {
  int exit_code = -1;  // -1 when the shell could not start or the child did not exit normally
  std::string output;
};

// Runs `command` through /bin/sh; the output holds stdout and stderr together.
CommandResult RunCommand(const std::string& command);

// As RunCommand, but stderr stays the caller's and only stdout is captured.
CommandResult RunCommandStdout(const std::string& command);

// std::system with the exit code decoded; -1 when the child did not exit normally.
int RunShell(const std::string& command);

// The bytes of a program that writes the arguments it is started with, each as "[arg]", to
// `record` and ends with 0: a shell script on POSIX; on Windows a copy of the running test
// program, which does so when started with NIMBREL_TEST_RECORD_ARGS set (this sets it).
std::string ArgumentRecorderProgram(const std::filesystem::path& record);
// In a test program's main: records the arguments and returns true when asked to.
bool RecordArgumentsIfAsked(int argc, char** argv);

}  // namespace testing_support

#endif  // SRC_TESTING_TEST_SUPPORT_H_
