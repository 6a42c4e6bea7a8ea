// The Windows side of the TLS settings: the roots come from the system's ROOT store, exported as
// PEM for the blob that also carries the deployment's CA. (Without a deployment CA, Schannel checks
// against the system store itself.)
//
// Wine 8 does neither as Windows does: its Schannel accepts any certificate in automatic
// validation, and libcurl's CA blob needs a chain engine configuration (Windows 7 and later) that
// Wine's crypt32 rejects, so there a request with a deployment CA fails with
// CURLE_SSL_CACERT_BADFILE instead of going out unverified.
#include <wincrypt.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/common/net/tls_options.h"
#include "src/platform/text.h"

namespace net::internal {

std::optional<std::string> SystemRootsPem() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store)
    return std::nullopt;
  std::string pem;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
       cert = CertEnumCertificatesInStore(store, cert)) {
    DWORD size = 0;
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                              CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR, nullptr, &size)) {
      continue;
    }
    std::string one(size, '\0');
    if (CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                             CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR, one.data(), &size)) {
      one.resize(size);
      pem += one;
    }
  }
  CertCloseStore(store, 0);
  return pem;
}

std::optional<std::string> ReadCaFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(platform::Utf8ToWide(path)), std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace net::internal
