// The install-configuration block at the end of a tailored installer, and the JSON inside it.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_target.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/nimbrel_install/src/global_config/install_config_reader.h"

FUZZ_TARGET(install_block) {
  if (size >= nimbrel::kInstallTrailerSize)
    (void)nimbrel::ParseInstallTrailer(data + size - nimbrel::kInstallTrailerSize);
  // The reader works on a file: the input is the tail of an executable.
  struct ScratchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("nimbrel_fuzz_block_" + std::to_string(getpid()) + ".exe");
    ~ScratchFile() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  };
  static const ScratchFile scratch;
  const std::filesystem::path& file = scratch.path;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string json;
  uint64_t block_size = 0;
  if (nimbrel::ReadInstallBlock(file, &json, &block_size) == nimbrel::BlockReadResult::kOk) {
    nimbrel::InstallConfig config;
    std::string error;
    (void)nimbrel::ParseInstallConfig(json, &config, &error);
  }
  return 0;
}
