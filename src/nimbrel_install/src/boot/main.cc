#include <unistd.h>

#include <cstdio>

#include "src/nimbrel_install/src/boot/boot.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/platform/helper_process.h"

int main(int argc, char** argv) {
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
