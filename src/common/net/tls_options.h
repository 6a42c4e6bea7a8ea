#pragma once
// TLS settings shared by every request path: certificates are always verified, and the
// deployment's extra CA bundle is trusted next to the system store.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace net {

// Peer and host verification on; adds the deployment CA when one is configured.
void ApplyTlsOptions(CURL* curl);

// libcurl's global initialisation, once per process (harmless when boot did it already).
void EnsureCurlGlobalInit();

namespace internal {

// The system's trusted roots as PEM (the CA file libcurl was built with; on Windows the ROOT
// store); nullopt when they cannot be read.
std::optional<std::string> SystemRootsPem();
// A CA file named by the deployment (a UTF-8 path of the system).
std::optional<std::string> ReadCaFile(const std::string& path);

}  // namespace internal
}  // namespace net
