#include "src/kits/sevenzip/testing/archive_fixtures.h"

#include <archive.h>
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
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Extracted folders may be read-only.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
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
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / "7zz";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

namespace {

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
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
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
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (pid >= 0)
    Wait(pid);
  return out;
}

void WriteFile(const fs::path& path, const std::string& content, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  chmod(path.c_str(), mode);
}

std::vector<std::pair<std::string, std::string>> DescribeTree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      out.emplace_back(rel, "link:" + fs::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      out.emplace_back(rel, "dir");
    } else {
      out.emplace_back(rel, testing_support::ReadFileText(entry.path()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void WriteRaw7z(const fs::path& archive_path, const std::vector<RawEntry>& entries, bool stored) {
  struct archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  if (stored)
    archive_write_set_format_option(a, "7zip", "compression", "store");
  if (archive_write_open_filename(a, archive_path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const RawEntry& raw : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, raw.name.c_str());
    archive_entry_set_mtime(e, 1000000000, 0);
    switch (raw.kind) {
      case RawEntry::Kind::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(raw.data.size()));
        break;
      case RawEntry::Kind::kDirectory:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case RawEntry::Kind::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, raw.data.c_str());
        break;
      case RawEntry::Kind::kFifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case RawEntry::Kind::kCharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        break;
      case RawEntry::Kind::kBlockDevice:
        archive_entry_set_filetype(e, AE_IFBLK);
        break;
      case RawEntry::Kind::kSocket:
        archive_entry_set_filetype(e, AE_IFSOCK);
        break;
    }
    if (raw.mode != 0)
      archive_entry_set_perm(e, raw.mode);
    archive_write_header(a, e);
    if (raw.kind == RawEntry::Kind::kFile)
      archive_write_data(a, raw.data.data(), raw.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace sevenzip::testing
