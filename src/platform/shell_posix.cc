#include "src/platform/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/shell_internal.h"
#include "src/platform/text.h"
#include "src/platform/win_error.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// $NIMBREL_OPENER (tests) or xdg-open found along PATH.
std::optional<fs::path> FindOpener() {
  if (const char* o = std::getenv("NIMBREL_OPENER"); o && *o)
    return fs::path(o);
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty())
        continue;
      fs::path candidate = fs::path(dir) / "xdg-open";
      if (access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
  }
  return std::nullopt;
}

ShellOpenResult Finish(std::unique_ptr<Process> process, uint32_t error, bool wait) {
  ShellOpenResult result;
  if (!process) {
    result.error = error ? error : kErrorAccessDenied;
    return result;
  }
  result.ok = true;
  if (wait)
    result.exit_code = process->WaitForever();
  return result;
}

// The opener gets the target as one argument; no shell ever sees it.
ShellOpenResult OpenWithDesktop(const std::string& target, bool wait) {
  std::optional<fs::path> opener = FindOpener();
  if (!opener)
    return ShellOpenResult{false, kErrorNoAssociation, std::nullopt};
  uint32_t error = 0;
  StartOptions options;
  auto process = StartHostProcess(*opener, {opener->string(), target}, options, &error);
  return Finish(std::move(process), error, wait);
}

}  // namespace

ShellOpenResult ShellOpen(std::wstring_view target, std::wstring_view parameters, bool wait) {
  if (target.empty())
    return ShellOpenResult{false, kErrorInvalidParameter, std::nullopt};
  if (internal::IsWebUrl(target))
    return OpenWithDesktop(WideToUtf8(target), wait);
  // Other schemes (file:, javascript:, custom protocols) could make the opener run or reveal
  // anything; they are refused.
  if (internal::HasUrlScheme(target))
    return ShellOpenResult{false, kErrorAccessDenied, std::nullopt};

  std::optional<fs::path> host = ToHostPath(target);
  struct stat st {};
  if (!host || stat(host->c_str(), &st) != 0) {
    return ShellOpenResult{false, kErrorFileNotFound, std::nullopt};
  }
  // Programs run (a Windows program file whatever its mode bits); documents are opened.
  if (IsRunnableFile(*host)) {
    std::wstring command_line = QuoteArgument(target);
    if (!parameters.empty())
      command_line += L" " + std::wstring(parameters);
    StartOptions options;  // like ShellExecute without a directory: this process's one
    uint32_t error = 0;
    auto process = StartProcess(target, command_line, options, &error);
    return Finish(std::move(process), error, wait);
  }
  return OpenWithDesktop(host->string(), wait);
}

}  // namespace platform
