#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "src/nimbrel_install/src/boot/boot.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/platform/helper_process.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace {

int RunMain(int argc, char** argv) {
  // A copy of this program started as one of the platform's helpers does that and nothing else.
  platform::RunHelperProcessIfAsked(argc, argv);
  // The run's configuration parses the command line. Threads of the environment probes may read
  // it until the process ends, so it is never destroyed.
  static const nimbrel::GlobalConfig* const config =
      new nimbrel::GlobalConfig(nimbrel::ProcessArguments());
  (void)config;
  const int code = nimbrel::RunInstaller();
  if (nimbrel::BackgroundWorkLeft()) {
    // A report thread overran its bound: static destructors must not run under it.
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}

}  // namespace

#ifdef _WIN32
namespace {

// A windows program started from a console has no standard handles of its own; a script that runs
// it from cmd or PowerShell still sees its messages on that console. Handles it was given (a file,
// a pipe, Wine's terminal) are kept.
void UseParentConsoleIfUnredirected() {
  auto missing = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  const bool out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
  if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS))
    return;
  if (out)
    std::freopen("CONOUT$", "w", stdout);
  if (err)
    std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

// A windows program: no console window when started from Explorer. The run and its exit code are
// those of a console start.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  UseParentConsoleIfUnredirected();
  std::vector<std::string> args = platform::CurrentArguments();
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  args.insert(args.begin(), platform::WideToUtf8(self));
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunMain(static_cast<int>(args.size()), argv.data());
}
#else
int main(int argc, char** argv) {
  return RunMain(argc, argv);
}
#endif
