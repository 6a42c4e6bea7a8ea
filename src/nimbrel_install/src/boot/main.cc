#include "src/nimbrel_install/src/boot/boot.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

namespace {
// Built during static initialisation, before the entry: parses the command line.
nimbrel::GlobalConfig g_global_config(nimbrel::ProcessArguments());
}  // namespace

int main() { return nimbrel::RunInstaller(); }
