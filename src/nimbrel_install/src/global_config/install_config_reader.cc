#include "src/nimbrel_install/src/global_config/install_config_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "src/common/base/logger.h"
#include "src/common/base/md5.h"
#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/platform/paths.h"

namespace nimbrel {

namespace {

bool ReadAt(int fd, void* buf, size_t len, off_t offset) {
  if (offset < 0) return false;
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, p + done, len - done, offset + static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ReadFromFd(int fd, GlobalConfig& config) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    NLOG("GetFileSizeEx failed.");
    return;
  }
  const off_t size = st.st_size;
  uint8_t raw[kInstallTrailerSize];
  if (!ReadAt(fd, raw, sizeof(raw), size - static_cast<off_t>(kInstallTrailerSize))) {
    NLOG("ReadFile read magic block failed.");
    return;
  }
  InstallTrailer trailer = ParseInstallTrailer(raw);
  if (trailer.magic != kInstallBlockMagic || trailer.length == 0) {
    NLOG("compare magic failed.");
    return;
  }
  const off_t region_offset = size - static_cast<off_t>(kInstallTrailerSize) -
                              static_cast<off_t>(trailer.length);
  // A length beyond the file cannot be read: fail before allocating for it.
  if (region_offset < 0) {
    NLOG("ReadFile failed.");
    return;
  }
  std::string region(trailer.length, '\0');
  if (!ReadAt(fd, region.data(), region.size(), region_offset)) {
    NLOG("ReadFile failed.");
    return;
  }
  if (!base::Md5Equals(base::Md5Hex(region), trailer.md5)) {
    NLOG("install json md5 mismatch");
    return;
  }
  std::string json(region.c_str());  // up to the first zero byte
  config.install_json = json;
  config.install_json_copy = json;
}

}  // namespace

void ReadInstallConfigFromFile(const std::filesystem::path& file, GlobalConfig& config) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ReadFromFd(fd, config);
  if (fd >= 0) close(fd);
}

void ReadInstallConfig(GlobalConfig& config) {
  // The running executable, reached through its Windows path like any other file.
  auto host = platform::ToHostPath(platform::GetModuleFileNameW());
  ReadInstallConfigFromFile(host ? *host : std::filesystem::path(), config);
}

}  // namespace nimbrel
