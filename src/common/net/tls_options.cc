#include "src/common/net/tls_options.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"

namespace net {

namespace {

// The system store plus the extra CA as one in-memory PEM blob. CURLOPT_CAINFO would replace the
// system store (a blob does too where the system's roots are not asked as well, hence the roots
// in it), and a combined file in the temp folder could be swapped by another local user;
// a blob is built once per bundle path and never touches the disk.
std::shared_ptr<const std::string> CombinedBundle(const std::string& extra_path) {
  static std::mutex mutex;
  static auto* cache = new std::map<std::string, std::shared_ptr<const std::string>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache->find(extra_path);
  if (it != cache->end())
    return it->second;
  std::shared_ptr<const std::string> blob;
  std::optional<std::string> extra = internal::ReadCaFile(extra_path);
  if (!extra) {
    NLOG("extra CA bundle {} unreadable, system store only", extra_path);
  } else {
    std::optional<std::string> system = internal::SystemRootsPem();
    if (!system) {
      NLOG("system CA bundle unreadable");
      system.emplace();
    }
    if (!system->empty() && system->back() != '\n')
      system->push_back('\n');
    blob = std::make_shared<const std::string>(*system + *extra);
  }
  (*cache)[extra_path] = blob;
  return blob;
}

}  // namespace

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyTlsOptions(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // On Windows OpenSSL has no system bundle of its own: it asks the system's store (a no-op on
  // other systems, whose curl knows its bundle).
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  const std::string& extra = base::GetDeployment().ca_bundle;
  if (extra.empty())
    return;
  auto blob = CombinedBundle(extra);
  if (!blob)
    return;
  // The cache keeps the blob alive for the process lifetime; libcurl copies it anyway.
  curl_blob b{const_cast<char*>(blob->data()), blob->size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &b);
}

}  // namespace net
