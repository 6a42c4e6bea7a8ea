#include "src/nimbrel_install/src/global_config/install_config_reader.h"

#include <fstream>

#include "src/common/base/logger.h"
#include "src/common/base/md5.h"
#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/platform/paths.h"

namespace nimbrel {

namespace {

bool ReadAt(std::ifstream& in, void* buf, size_t len, int64_t offset) {
  if (offset < 0)
    return false;
  in.clear();
  in.seekg(offset);
  in.read(static_cast<char*>(buf), static_cast<std::streamsize>(len));
  return in.good() && static_cast<size_t>(in.gcount()) == len;
}

// The running program is read as any file: Windows lets others read an image while it runs.
BlockReadResult ReadFromStream(std::ifstream& in, std::string* json, uint64_t* block_size) {
  if (!in.is_open())
    return BlockReadResult::kSizeFailed;
  in.seekg(0, std::ios::end);
  const int64_t size = static_cast<int64_t>(in.tellg());
  if (size < 0)
    return BlockReadResult::kSizeFailed;
  uint8_t raw[kInstallTrailerSize];
  if (!ReadAt(in, raw, sizeof(raw), size - static_cast<int64_t>(kInstallTrailerSize))) {
    return BlockReadResult::kTrailerReadFailed;
  }
  InstallTrailer trailer = ParseInstallTrailer(raw);
  if (trailer.magic != kInstallBlockMagic || trailer.length == 0) {
    return BlockReadResult::kMagicFailed;
  }
  const int64_t region_offset =
      size - static_cast<int64_t>(kInstallTrailerSize) - static_cast<int64_t>(trailer.length);
  // A length beyond the file cannot be read: fail before allocating for it.
  if (region_offset < 0)
    return BlockReadResult::kRegionReadFailed;
  std::string region(trailer.length, '\0');
  if (!ReadAt(in, region.data(), region.size(), region_offset)) {
    return BlockReadResult::kRegionReadFailed;
  }
  if (!base::Md5Equals(base::Md5Hex(region), trailer.md5))
    return BlockReadResult::kMd5Mismatch;
  *json = region.c_str();  // up to the first zero byte
  *block_size = trailer.length + kInstallTrailerSize;
  return BlockReadResult::kOk;
}

}  // namespace

const char* BlockReadMessage(BlockReadResult result) {
  switch (result) {
    case BlockReadResult::kOk:
      return "";
    case BlockReadResult::kSizeFailed:
      return "GetFileSizeEx failed.";
    case BlockReadResult::kTrailerReadFailed:
      return "ReadFile read magic block failed.";
    case BlockReadResult::kMagicFailed:
      return "compare magic failed.";
    case BlockReadResult::kRegionReadFailed:
      return "ReadFile failed.";
    case BlockReadResult::kMd5Mismatch:
      return "install json md5 mismatch";
  }
  return "";
}

BlockReadResult ReadInstallBlock(const std::filesystem::path& file,
                                 std::string* json,
                                 uint64_t* block_size) {
  std::ifstream in(file, std::ios::binary);
  return ReadFromStream(in, json, block_size);
}

void ReadInstallConfigFromFile(const std::filesystem::path& file, GlobalConfig& config) {
  std::string json;
  uint64_t block_size = 0;
  BlockReadResult result = ReadInstallBlock(file, &json, &block_size);
  if (result != BlockReadResult::kOk) {
    // Logged under the name of the step it belongs to, whichever entry was used.
    base::Logger::Instance().WriteLine("ReadInstallConfig", BlockReadMessage(result));
    return;
  }
  config.install_json = json;
  config.install_json_copy = json;
}

void ReadInstallConfig(GlobalConfig& config) {
  // The running executable, reached through its Windows path like any other file.
  auto host = platform::ToHostPath(platform::GetModuleFileNameW());
  // Without a host path, the empty path fails to open and is logged like any other failure.
  ReadInstallConfigFromFile(host ? *host : std::filesystem::path(), config);
}

}  // namespace nimbrel
