#include "src/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "src/platform/paths.h"
#include "src/platform/text.h"
#include "src/platform/win_error.h"

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

uint32_t MapSpawnErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case E2BIG:
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorGenFailure;
  }
}

ScopedFd OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);  // always close-on-exec
  if (fd >= 0)
    return ScopedFd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return ScopedFd();
}

uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status))
    return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

bool IsExecutableFile(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// The kernel reads this much of a file to find its "#!" line.
constexpr size_t kInterpreterLineMax = 256;

// The interpreter and its optional single argument from a "#!" line, split the way the kernel
// splits it; nullopt when the header is no such line.
std::optional<std::vector<std::string>> ParseShebang(std::string_view header) {
  if (header.substr(0, 2) != "#!")
    return std::nullopt;
  size_t end = header.find('\n');
  if (end == std::string_view::npos)
    return std::nullopt;  // longer than the kernel would take
  std::string_view line = header.substr(2, end - 2);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!line.empty() && blank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && blank(line.back()))
    line.remove_suffix(1);
  size_t cut = 0;
  while (cut < line.size() && !blank(line[cut]))
    ++cut;
  if (cut == 0)
    return std::nullopt;
  std::vector<std::string> out{std::string(line.substr(0, cut))};
  std::string_view rest = line.substr(cut);
  while (!rest.empty() && blank(rest.front()))
    rest.remove_prefix(1);
  if (!rest.empty())
    out.emplace_back(rest);
  return out;
}

// A Windows program file without execute bits. The kernel runs neither a script nor an ELF file
// without them, so a script goes to the interpreter named on its "#!" line (what the kernel would
// do: argv is interpreter, its argument, the script, then the rest), and an ELF file gets the
// execute bits that match its read bits. A loader or a private copy would change the path the
// program sees as its own (its module file name, its folder, its name in the process list).
std::unique_ptr<Process> StartWindowsProgram(const fs::path& exe,
                                             std::vector<std::string> argv,
                                             const StartOptions& options,
                                             uint32_t* error) {
  ScopedFd fd(open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0) {
    *error = MapSpawnErrno(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = kErrorAccessDenied;
    return nullptr;
  }
  char header[kInterpreterLineMax];
  ssize_t got;
  do {
    got = pread(fd.get(), header, sizeof(header), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *error = MapSpawnErrno(errno);
    return nullptr;
  }
  const std::string_view head(header, static_cast<size_t>(got));
  if (std::optional<std::vector<std::string>> interpreter = ParseShebang(head)) {
    std::vector<std::string> args = *interpreter;
    args.push_back(exe.string());
    if (argv.size() > 1)
      args.insert(args.end(), argv.begin() + 1, argv.end());
    return StartHostProcess(fs::path((*interpreter)[0]), args, options, error);
  }
  constexpr std::string_view kElfMagic(
      "\x7f"
      "ELF",
      4);
  if (head.substr(0, 4) == kElfMagic) {
    const mode_t mode = st.st_mode & 07777;
    if (fchmod(fd.get(), mode | ((mode & 0444) >> 2)) != 0) {
      *error = kErrorAccessDenied;  // not ours to change
      return nullptr;
    }
    fd.reset();
    return StartHostProcess(exe, argv, options, error);
  }
  *error = kErrorBadExeFormat;
  return nullptr;
}

// Host file of the program named by a Windows path. Relative names are looked up in the working
// directory and, for bare names, along PATH (where CreateProcess would search the system folders).
std::optional<fs::path> ResolveProgram(std::wstring_view app, const std::optional<fs::path>& cwd) {
  if (auto host = ToHostPath(app))
    return host;
  const std::string name = WideToUtf8(app);
  if (name.empty())
    return std::nullopt;
  std::string rel = name;
  for (char& c : rel) {
    if (c == '\\')
      c = '/';
  }
  fs::path base = cwd ? *cwd : fs::current_path();
  fs::path local = base / rel;
  if (rel.find('/') != std::string::npos || fs::exists(local))
    return local;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty())
        continue;
      fs::path candidate = fs::path(dir) / rel;
      if (IsExecutableFile(candidate))
        return candidate;
    }
  }
  return local;
}

std::string FileNameOf(std::string path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadStat(const std::string& dir, pid_t* ppid, char* state, std::string* comm) {
  std::optional<std::string> text = ReadFileToString(dir + "/stat", 64 << 10);
  if (!text || text->empty())
    return false;
  const std::string line = text->substr(0, text->find('\n'));
  // The command name sits in parentheses and may itself contain ')' or blanks.
  size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return false;
  *comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long parent = 0;
  if (!(rest >> *state >> parent))
    return false;
  *ppid = static_cast<pid_t>(parent);
  return true;
}

std::string ExeNameOf(const std::string& dir, const std::string& comm) {
  char buf[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof(buf) - 1);
  if (n > 0) {
    std::string target(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      target.resize(target.size() - deleted.size());
    }
    return FileNameOf(target);
  }
  std::optional<std::string> cmdline = ReadFileToString(dir + "/cmdline", 1 << 20);
  const std::string argv0 = cmdline ? cmdline->substr(0, cmdline->find('\0')) : std::string();
  if (!argv0.empty())
    return FileNameOf(argv0);
  return comm;  // kernel threads have neither
}

// Leaves a running child to end on its own; its status is collected at a later call.
void AbandonChild(pid_t pid) {
  // Like closing a handle: the process keeps running, and its status is collected later without
  // a thread waiting for it (a child that outlives the installer is reaped by init). Until then
  // an ended one is a zombie: each abandonment collects those that have ended.
  static std::mutex* mutex = new std::mutex();  // used by threads that outlive static destruction
  static std::vector<pid_t>* abandoned = new std::vector<pid_t>();
  std::lock_guard<std::mutex> lock(*mutex);
  abandoned->push_back(pid);
  std::erase_if(*abandoned, [](pid_t child) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return r != 0;  // collected, or not ours to wait for any more
  });
}

}  // namespace

Process::~Process() {
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = !exit_code_ && !ReapLocked(false);
  }
  if (running)
    AbandonChild(pid_);
}

bool Process::ReapLocked(bool block) {
  if (exit_code_)
    return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exit_code_ = ExitCodeOf(status);
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    exit_code_ = 0;  // collected elsewhere; nothing left to wait for
    return true;
  }
  return false;
}

std::optional<uint32_t> Process::Wait(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ReapLocked(false))
        return exit_code_;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    if (pidfd_) {
      pollfd pfd{pidfd_.get(), POLLIN, 0};
      int ms = static_cast<int>(std::min<long long>(left.count(), 1000));
      poll(&pfd, 1, ms);
    } else {
      std::this_thread::sleep_for(std::min(pause, left));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
}

std::optional<uint32_t> Process::WaitForever() {
  for (;;) {
    if (auto code = Wait(std::chrono::hours(24)))
      return code;
  }
}

bool Process::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Not yet reaped (checked under the lock that reaping takes), so the pid is still ours.
  if (exit_code_)
    return false;
  return kill(pid_, SIGKILL) == 0;
}

std::unique_ptr<Process> StartHostProcess(const fs::path& exe,
                                          const std::vector<std::string>& argv,
                                          const StartOptions& options,
                                          uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  *error = 0;
  struct stat st {};
  if (stat(exe.c_str(), &st) != 0) {
    *error = MapSpawnErrno(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || access(exe.c_str(), X_OK) != 0) {
    *error = kErrorAccessDenied;
    return nullptr;
  }
  std::optional<fs::path> cwd;
  if (!options.working_dir.empty()) {
    cwd = ToHostPath(options.working_dir);
    std::error_code ec;
    if (!cwd || !fs::is_directory(*cwd, ec)) {
      *error = kErrorDirectory;
      return nullptr;
    }
  }

  std::vector<std::string> args = argv;
  if (args.empty())
    args.push_back(exe.string());
  std::vector<char*> cargv;
  for (std::string& a : args)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (cwd)
    posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  if (options.hide_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only the standard streams, as ShellExecute gives them: descriptors that a library opened
  // without O_CLOEXEC (or that another thread opened meanwhile) stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal handling and nothing blocked, whatever this process
  // (a test runner, a GUI loop) has set up.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = MapSpawnErrno(rc);
    return nullptr;
  }
  return std::unique_ptr<Process>(new Process(pid, OpenPidFd(pid)));
}

std::unique_ptr<Process> StartProcess(std::wstring_view application,
                                      std::wstring_view command_line,
                                      const StartOptions& options,
                                      uint32_t* error) {
  uint32_t dummy = 0;
  if (!error)
    error = &dummy;
  std::vector<std::wstring> wargs = SplitCommandLine(command_line);
  std::wstring app(application);
  if (app.empty()) {
    if (wargs.empty() || wargs[0].empty()) {
      *error = kErrorInvalidParameter;
      return nullptr;
    }
    app = wargs[0];
  }
  std::optional<fs::path> cwd;
  if (!options.working_dir.empty())
    cwd = ToHostPath(options.working_dir);
  std::optional<fs::path> exe = ResolveProgram(app, cwd);
  if (!exe) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  std::vector<std::string> argv;
  for (const std::wstring& a : wargs)
    argv.push_back(WideToUtf8(a));
  if (argv.empty())
    argv.push_back(WideToUtf8(app));
  if (IsWindowsProgramName(*exe) && !IsExecutableFile(*exe))
    return StartWindowsProgram(*exe, std::move(argv), options, error);
  return StartHostProcess(*exe, argv, options, error);
}

bool IsWindowsProgramName(const fs::path& host_path) {
  const std::string ext = host_path.extension().string();
  for (const char* program : {".exe", ".com", ".bat", ".cmd"}) {
    if (EqualsIgnoreCaseAscii(ext, program))
      return true;
  }
  return false;
}

bool IsRunnableFile(const fs::path& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return IsWindowsProgramName(host_path) || access(host_path.c_str(), X_OK) == 0;
}

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> out;
  DIR* proc = opendir("/proc");
  if (!proc)
    return out;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || !end || *end != '\0')
      continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    pid_t ppid = 0;
    char state = 0;
    std::string comm;
    if (!ReadStat(dir, &ppid, &state, &comm))
      continue;  // gone meanwhile
    if (state == 'Z' || state == 'X')
      continue;  // exited, only its status is left
    ProcessEntry entry;
    entry.pid = static_cast<pid_t>(pid);
    entry.parent_pid = ppid;
    entry.exe_name = Utf8ToWide(ExeNameOf(dir, comm));
    out.push_back(std::move(entry));
  }
  closedir(proc);
  return out;
}

bool IsProcessRunning(std::wstring_view exe_name) {
  const std::wstring want = FoldCase(exe_name);
  for (const ProcessEntry& e : SnapshotProcesses()) {
    if (FoldCase(e.exe_name) == want)
      return true;
  }
  return false;
}

uint32_t GetCurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

uint32_t GetCurrentThreadId() {
  return static_cast<uint32_t>(gettid());
}

size_t LiveThreadCount() {
  size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

std::vector<std::string> CurrentArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0'))
    args.push_back(arg);
  if (!args.empty())
    args.erase(args.begin());
  return args;
}

std::wstring CurrentCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && text.back() == '\0')
    text.pop_back();
  for (char& c : text) {
    if (c == '\0')
      c = ' ';
  }
  return Utf8ToWide(text);
}

}  // namespace platform
