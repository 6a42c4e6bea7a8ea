#pragma once
// The devserver's own certificate authority and the server certificate it signs for 127.0.0.1
// and localhost.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace devserver {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct KeyPair {
  X509Ptr cert;
  PkeyPtr key;
};

// Loads DIR/ca.pem with DIR/ca.key, or generates both (key file mode 0600) when either is
// missing or unreadable. Empty on failure, with the reason in *error.
KeyPair LoadOrCreateCa(const std::filesystem::path& dir, std::string* error);

// A fresh server certificate signed by the CA with SAN IP:127.0.0.1 and DNS:localhost.
KeyPair IssueServerCert(const KeyPair& ca, std::string* error);

}  // namespace devserver
