#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "src/nimbrel_install/src/global_config/global_config.h"

namespace nimbrel {

enum class BlockReadResult {
  kOk,
  kSizeFailed,         // the file cannot be opened or measured
  kTrailerReadFailed,  // the last 40 bytes cannot be read
  kMagicFailed,        // no block (wrong magic or zero length)
  kRegionReadFailed,   // the region cannot be read (length beyond the file)
  kMd5Mismatch,        // the region was changed
};
// The log text of a failure ("" for kOk).
const char* BlockReadMessage(BlockReadResult result);
// Reads the block of a file; on kOk *json is the text up to the first zero byte and
// *block_size the bytes region + trailer occupy at the end of the file.
BlockReadResult ReadInstallBlock(const std::filesystem::path& file,
                                 std::string* json,
                                 uint64_t* block_size);

// Finds, checks and returns the JSON of the running executable's install-configuration block
// into install_json and install_json_copy; both stay empty when any check fails.
void ReadInstallConfig(GlobalConfig& config);
// The same for a given file.
void ReadInstallConfigFromFile(const std::filesystem::path& file, GlobalConfig& config);

}  // namespace nimbrel
