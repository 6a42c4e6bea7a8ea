#ifndef SRC_TESTING_TEST_SUPPORT_H_
#define SRC_TESTING_TEST_SUPPORT_H_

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

}  // namespace testing_support

#endif  // SRC_TESTING_TEST_SUPPORT_H_
