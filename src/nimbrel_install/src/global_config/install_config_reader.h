#pragma once
#include <filesystem>

#include "src/nimbrel_install/src/global_config/global_config.h"

namespace nimbrel {

// Finds, checks and returns the JSON of the running executable's install-configuration block
// into install_json and install_json_copy; both stay empty when any check fails.
void ReadInstallConfig(GlobalConfig& config);
// The same for a given file.
void ReadInstallConfigFromFile(const std::filesystem::path& file, GlobalConfig& config);

}  // namespace nimbrel
