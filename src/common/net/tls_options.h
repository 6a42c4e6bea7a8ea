#pragma once
// TLS settings shared by every request path: certificates are always verified, and the
// deployment's extra CA bundle is trusted next to the system store.
#include <curl/curl.h>

namespace net {

// Peer and host verification on; adds the deployment CA when one is configured.
void ApplyTlsOptions(CURL* curl);

// libcurl's global initialisation, once per process (harmless when boot did it already).
void EnsureCurlGlobalInit();

}  // namespace net
