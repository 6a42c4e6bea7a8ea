/*
 * Host paths are narrow strings here, so stdio opens them directly and libcurl reads upload files
 * itself.
 */
#include "src/common/net/file_open.h"

namespace net {

FILE* OpenForWriting(const std::filesystem::path& path, bool exclusive) {
  return std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
}

bool AttachFileData(curl_mimepart* part, const std::filesystem::path& path) {
  return curl_mime_filedata(part, path.c_str()) == CURLE_OK;
}

}  // namespace net
