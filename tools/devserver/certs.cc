/*
 * Makes and loads X.509 certificates on P-256 keys for a local TLS server. LoadOrCreateCa reuses
 * the pair on disk when its halves match and otherwise creates a self-signed one and saves it;
 * IssueServerCert signs a server certificate with that pair and writes nothing to disk. NewCert
 * fills in what both kinds share, and the caller adds issuer and extensions, then signs last
 * because the signature covers all the rest. Failures return an empty KeyPair and set *error,
 * which must not be null.
 */
#include "tools/devserver/certs.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>

namespace devserver {

namespace {

PkeyPtr NewKey() {
  return PkeyPtr(EVP_EC_gen("P-256"));
}

bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" and "keyid:always" are computed from these two certificates, so the
  // subject's public key must already be set.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext)
    return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  X509_EXTENSION_free(ext);
  return ok;
}

X509Ptr NewCert(EVP_PKEY* key, const char* common_name, long days) {
  X509Ptr cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  // With the top bit clear the serial fits 127 bits and needs no leading zero byte in DER.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past tolerates clients whose clocks run a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Nimbrel devserver"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// Writes the certificate if there is one, otherwise the key, so callers pass exactly one of them.
bool WritePem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f)
    return false;
  // The mode is set while the file is still empty, before any key bytes go in.
  if (key)
    fchmod(fileno(f), 0600);
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that the file is closed even after a failed write; its result also
  // reports errors from flushing the buffer.
  return std::fclose(f) == 0 && ok;
}

KeyPair LoadCa(const std::filesystem::path& dir) {
  KeyPair ca;
  if (FILE* f = std::fopen((dir / "ca.pem").c_str(), "rb")) {
    ca.cert.reset(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
  }
  if (FILE* f = std::fopen((dir / "ca.key").c_str(), "rb")) {
    ca.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
  }
  // Halves that don't belong together count as missing, which makes LoadOrCreateCa replace both
  // files.
  if (!ca.cert || !ca.key || X509_check_private_key(ca.cert.get(), ca.key.get()) != 1)
    return {};
  return ca;
}

}  // namespace

KeyPair LoadOrCreateCa(const std::filesystem::path& dir, std::string* error) {
  if (KeyPair ca = LoadCa(dir); ca.cert)
    return ca;
  KeyPair ca;
  ca.key = NewKey();
  if (!ca.key) {
    *error = "CA key generation failed";
    return {};
  }
  ca.cert = NewCert(ca.key.get(), "Nimbrel devserver CA", 3650);
  X509_set_issuer_name(ca.cert.get(), X509_get_subject_name(ca.cert.get()));
  X509* c = ca.cert.get();
  if (!AddExt(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExt(c, c, NID_subject_key_identifier, "hash") ||
      X509_sign(c, ca.key.get(), EVP_sha256()) == 0) {
    *error = "CA certificate creation failed";
    return {};
  }
  // If the certificate can't be written after the key, the next LoadCa finds no matching pair and
  // a new one is made.
  if (!WritePem(dir / "ca.key", nullptr, ca.key.get()) || !WritePem(dir / "ca.pem", c, nullptr)) {
    *error = "cannot write ca.pem/ca.key in " + dir.string();
    return {};
  }
  return ca;
}

KeyPair IssueServerCert(const KeyPair& ca, std::string* error) {
  KeyPair server;
  server.key = NewKey();
  if (!server.key) {
    *error = "server key generation failed";
    return {};
  }
  server.cert = NewCert(server.key.get(), "127.0.0.1", 365);
  X509* c = server.cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(ca.cert.get()));
  // The issuer argument is the CA here: the authority key identifier is taken from the CA's
  // subject key identifier, which LoadOrCreateCa adds.
  if (!AddExt(c, ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExt(c, ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExt(c, ca.cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExt(c, ca.cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !AddExt(c, ca.cert.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(c, ca.key.get(), EVP_sha256()) == 0) {
    *error = "server certificate creation failed";
    return {};
  }
  return server;
}

}  // namespace devserver
