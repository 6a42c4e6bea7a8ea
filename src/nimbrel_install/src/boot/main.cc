#include <unistd.h>

#include <cstdio>

#include "src/nimbrel_install/src/boot/boot.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

namespace {
// Built during static initialisation, before the entry: parses the command line.
nimbrel::GlobalConfig g_global_config(nimbrel::ProcessArguments());
}  // namespace

int main() {
  const int code = nimbrel::RunInstaller();
  // Logger, transport and IPC are stopped by now. Detached probe and report threads may still be
  // running; ending here, without static destructors, keeps them from touching destroyed objects
  // (the configuration, the device id) on the way out.
  std::fflush(nullptr);
  _exit(code);
}
