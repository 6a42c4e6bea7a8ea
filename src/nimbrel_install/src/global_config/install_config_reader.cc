/*
 * Finds the configuration block by working back from the end of an installer file and puts its
 * JSON into the configuration. The trailer is read first, its length then locates the region, and
 * the MD5 must match before any text is handed out. On a failure the outputs and the configuration
 * stay untouched and one message is logged.
 */
#include "src/nimbrel_install/src/global_config/install_config_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/common/base/logger.h"
#include "src/common/base/md5.h"
#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/platform/paths.h"

namespace nimbrel {

namespace {

// Loops because pread may return fewer bytes than asked. Reaching the end of the file early counts
// as failure, as does a negative offset, which is what a file shorter than the trailer produces.
bool ReadAt(int fd, void* buf, size_t len, off_t offset) {
  if (offset < 0)
    return false;
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, p + done, len - done, offset + static_cast<off_t>(done));
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Also takes the descriptor of a failed open, reported as kSizeFailed.
BlockReadResult ReadFromFd(int fd, std::string* json, uint64_t* block_size) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0)
    return BlockReadResult::kSizeFailed;
  const off_t size = st.st_size;
  uint8_t raw[kInstallTrailerSize];
  if (!ReadAt(fd, raw, sizeof(raw), size - static_cast<off_t>(kInstallTrailerSize))) {
    return BlockReadResult::kTrailerReadFailed;
  }
  InstallTrailer trailer = ParseInstallTrailer(raw);
  if (trailer.magic != kInstallBlockMagic || trailer.length == 0) {
    return BlockReadResult::kMagicFailed;
  }
  // Signed arithmetic lets an oversized length show up as a negative offset. A 1064-byte file with
  // length 24 gives 1000.
  const off_t region_offset =
      size - static_cast<off_t>(kInstallTrailerSize) - static_cast<off_t>(trailer.length);
  // A length beyond the file cannot be read: fail before allocating for it.
  if (region_offset < 0)
    return BlockReadResult::kRegionReadFailed;
  std::string region(trailer.length, '\0');
  if (!ReadAt(fd, region.data(), region.size(), region_offset)) {
    return BlockReadResult::kRegionReadFailed;
  }
  // The hash covers the zero padding too, so it is checked before the text is cut at the first
  // zero.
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
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  BlockReadResult result = ReadFromFd(fd, json, block_size);
  if (fd >= 0)
    close(fd);
  return result;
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
