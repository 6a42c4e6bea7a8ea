// The Windows side of the TLS settings: the roots come from the system's ROOT store, exported as
// PEM for the blob that also carries the deployment's CA. TLS itself is OpenSSL's, as on Linux:
// Wine's Schannel accepts any certificate and cannot verify against a blob of our own.
#include <windows.h>

#include <wincrypt.h>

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
