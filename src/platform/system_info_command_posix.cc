// Captured command runs. The Windows tools the product asks for facts ("wmic") do not exist here;
// the personality answers their known queries through a host command that prints the same lines,
// so callers still parse real tool output.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/scoped_fd.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// wmic prints a header line and one line per instance, each padded to the column width plus two
// blanks and ended by "\r\r\n", then an empty line.
std::vector<std::string> WmicEquivalent(const std::vector<std::string>& args) {
  std::vector<std::string> lower;
  for (const std::string& a : args)
    lower.push_back(ToLowerAscii(a));
  if (lower.size() != 4 || lower[1] != "baseboard" || lower[2] != "get")
    return {};
  std::string header;
  std::string value;
  DmiInfo dmi = GetDmiInfo();
  if (lower[3] == "manufacturer") {
    header = "Manufacturer", value = dmi.board_vendor;
  } else if (lower[3] == "product") {
    header = "Product", value = dmi.board_name;
  } else {
    return {};
  }
  const size_t width = std::max(header.size(), value.size()) + 2;
  header.resize(width, ' ');
  value.resize(width, ' ');
  auto printf_path = SearchPath("printf");
  if (!printf_path)
    return {};
  // Host executable, then argv. The value is an argument of the format, never part of it.
  return {printf_path->string(), "printf", "%s\r\r\n%s\r\r\n\r\r\n", header, value};
}

std::optional<std::vector<std::string>> HostArgv(std::wstring_view command_line) {
  std::vector<std::string> args;
  for (const std::wstring& a : SplitCommandLine(command_line))
    args.push_back(WideToUtf8(a));
  if (args.empty() || args[0].empty())
    return std::nullopt;
  std::string program = WideToUtf8(WindowsBaseName(Utf8ToWide(args[0])));
  std::string stem = ToLowerAscii(program);
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0)
    stem.resize(stem.size() - 4);
  if (stem == "wmic") {
    std::vector<std::string> argv = WmicEquivalent(args);
    if (argv.empty())
      return std::nullopt;
    return argv;
  }
  std::optional<fs::path> exe;
  if (args[0].find_first_of("\\/") != std::string::npos) {
    exe = ToHostPath(Utf8ToWide(args[0]));
  } else {
    exe = SearchPath(args[0]);
    if (!exe && stem != ToLowerAscii(program))
      exe = SearchPath(program.substr(0, program.size() - 4));
  }
  if (!exe)
    return std::nullopt;
  args.insert(args.begin(), exe->string());  // argv[0] stays as written
  return args;
}

}  // namespace

std::optional<std::string> RunCommandCapture(std::wstring_view command_line) {
  std::optional<std::vector<std::string>> argv = HostArgv(command_line);
  if (!argv)
    return std::nullopt;
  const std::string exe = (*argv)[0];
  argv->erase(argv->begin());
  if (argv->empty())
    argv->push_back(exe);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return std::nullopt;
  ScopedFd read_end(fds[0]);
  ScopedFd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // standard streams only
  std::vector<char*> cargv;
  for (std::string& a : *argv)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (rc != 0)
    return std::nullopt;
  // Poll every 50 ms until the process has ended, then take what is still in the pipe; a
  // grandchild that keeps the pipe open cannot hold us.
  std::string out;
  char buf[1023];
  bool exited = false;
  while (true) {
    pollfd p{read_end.get(), POLLIN, 0};
    int ready = poll(&p, 1, exited ? 0 : 50);
    if (ready > 0 && (p.revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(read_end.get(), buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 && exited)
        break;
      if (n == 0)
        p.revents = 0;  // end of pipe: only the exit is left to see
    } else if (exited) {
      break;
    }
    if (!exited) {
      int status = 0;
      pid_t w = waitpid(pid, &status, ready > 0 ? 0 : WNOHANG);
      exited = w == pid || (w < 0 && errno == ECHILD);
    }
  }
  return out;
}

}  // namespace platform
