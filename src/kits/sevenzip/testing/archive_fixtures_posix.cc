// The fixtures that need Linux: temporary folders, the 7-Zip command line, file modes.
#include "src/kits/sevenzip/testing/archive_fixtures.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "src/testing/test_support.h"

namespace sevenzip::testing {
namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (fs::temp_directory_path() / "sevenzip_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real folder name.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Extracted folders may be read-only.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator hands out a folder before it opens it, so access added here is in time for the
    // descent. Links are left out because permissions() follows them and would change the target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::optional<fs::path> FindSevenZipTool() {
  const char* path_env = getenv("PATH");
  std::stringstream dirs(path_env ? path_env : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH element means the current folder: "/usr/bin::/opt" tries /usr/bin, then ".",
    // then /opt.
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / "7zz";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

namespace {

// Starts the program and returns its pid at once, or -1 if fork fails; the caller has to Wait for
// it. A negative `out_fd` sends standard output to /dev/null, where standard error always goes. If
// chdir or execv fails, the child ends with 127, which Wait returns like any other exit code.
int Spawn(const fs::path& program,
          const std::vector<std::string>& args,
          const fs::path& cwd,
          int out_fd) {
  pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(cwd.c_str()) != 0)
      _exit(127);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  // A signal can interrupt waitpid before the child ends, so EINTR tries again. A child killed by
  // a signal has no exit code and gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunTool(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
  int pid = Spawn(program, args, cwd, -1);
  return pid < 0 ? -1 : Wait(pid);
}

std::string RunToolOutput(const fs::path& program,
                          const std::vector<std::string>& args,
                          const fs::path& cwd) {
  int fds[2];
  if (pipe(fds) != 0)
    return "";
  int pid = Spawn(program, args, cwd, fds[1]);
  // The parent's copy of the write end must go first, or read would never see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  // Read to the end before Wait: a child that fills the pipe blocks until someone empties it.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (pid >= 0)
    Wait(pid);
  return out;
}

void SetFileMode(const fs::path& path, mode_t mode) {
  chmod(path.c_str(), mode);
}

void SetEntryName(struct archive_entry* entry, const std::string& name) {
  archive_entry_set_pathname(entry, name.c_str());
}

}  // namespace sevenzip::testing
