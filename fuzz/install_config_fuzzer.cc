// The install configuration JSON (embedded block or --from-source) by the type rules.
#include "fuzz/fuzz_target.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

FUZZ_TARGET(install_config) {
  nimbrel::InstallConfig config;
  std::string error;
  (void)nimbrel::ParseInstallConfig(std::string(fuzz::AsText(data, size)), &config, &error);
  return 0;
}
