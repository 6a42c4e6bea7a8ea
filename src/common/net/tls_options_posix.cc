/*
 * Reads the system's trusted roots and the deployment's CA file from disk as PEM text.
 */
#include <optional>
#include <string>

#include "src/common/net/curl_handles.h"
#include "src/common/net/tls_options.h"
#include "src/platform/scoped_fd.h"

namespace net::internal {
namespace {

constexpr const char* kFallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string SystemBundlePath() {
  std::string path = kFallbackSystemBundle;
  CurlEasy probe(curl_easy_init());
  if (!probe)
    return path;
  char* info = nullptr;
  // The call can succeed and still give a null or empty path, when libcurl has no built-in CA
  // file; the fallback path then stays.
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &info) == CURLE_OK && info && *info)
    path = info;
  return path;
}

}  // namespace

std::optional<std::string> SystemRootsPem() {
  return platform::ReadFileToString(SystemBundlePath());
}

std::optional<std::string> ReadCaFile(const std::string& path) {
  return platform::ReadFileToString(path);
}

}  // namespace net::internal
