/*
 * Compresses, encrypts and encodes upload data with zlib and OpenSSL, turning library failures
 * into nullopt. ProcessSessionKey makes one AES key per process and wraps it with the collector's
 * public key, so the holder of the private key can recover it. AesEncrypt and AesDecrypt handle
 * the padding themselves and share AesCbc for whole blocks; both RSA directions share RsaPkcs1.
 * The state kept between calls is the process key and one deflate stream per thread.
 */
#include "pharox_sdk/src/report/report_crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <limits>
#include <memory>

#include "src/common/base/deployment.h"

namespace pharox {

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kWrappedKeyLength = 172;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Null when the PEM text does not parse. The BIO reads the caller's memory without copying it, and
// the explicit size means no terminating zero is needed.
std::unique_ptr<EVP_PKEY, PkeyFree> ReadKey(std::string_view pem, bool is_private) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio)
    return nullptr;
  EVP_PKEY* key = is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                             : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

std::optional<std::string> RsaPkcs1(std::string_view pem, std::string_view data, bool encrypt) {
  // Encryption takes the public key and decryption the private one, hence the negation.
  auto key = ReadKey(pem, !encrypt);
  if (!key)
    return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx)
    return std::nullopt;
  if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t out_len = 0;
  auto run = [&](unsigned char* out) {
    return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &out_len, in, data.size())
                   : EVP_PKEY_decrypt(ctx.get(), out, &out_len, in, data.size());
  };
  // With a null output the call only reports the largest possible size. The second call sets
  // out_len to the bytes really written: unwrapping a 16-byte key from a 128-byte block starts at
  // 128 and ends at 16.
  if (run(nullptr) <= 0)
    return std::nullopt;
  std::string out(out_len, '\0');
  if (run(reinterpret_cast<unsigned char*>(out.data())) <= 0)
    return std::nullopt;
  out.resize(out_len);
  return out;
}

std::optional<std::string> AesCbc(std::string_view key16, std::string_view in, bool encrypt) {
  // OpenSSL's padding is switched off below, so the input must be whole blocks. Empty input passes
  // and gives empty output.
  if (key16.size() != kBlock || in.size() % kBlock != 0)
    return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* key = reinterpret_cast<const unsigned char*>(key16.data());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key, encrypt) != 1) {
    return std::nullopt;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // The spare block is room OpenSSL may need while decrypting; the final resize drops what was not
  // used.
  std::string out(in.size() + kBlock, '\0');
  int len = 0;
  int tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

}  // namespace

namespace {

// deflateInit allocates about 270 KiB; a stream kept per thread and reset between packages spares
// every event that allocation and its page faults.
class DeflateStream {
 public:
  DeflateStream() {
    // 15 is the largest window, and adding 16 asks zlib for the gzip wrapper. GzipDecompress uses
    // the same sum and so accepts nothing but gzip.
    ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
          Z_OK;
  }
  ~DeflateStream() {
    if (ok_)
      deflateEnd(&zs_);
  }
  // A copy would end the same zlib state twice.
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  std::optional<std::string> Compress(std::string_view data) {
    // The reset keeps the memory and settings but drops the previous package, even one that failed
    // midway.
    if (!ok_ || deflateReset(&zs_) != Z_OK)
      return std::nullopt;
    // deflateBound covers the worst case, so a single Z_FINISH call can complete the stream; any
    // other result counts as failure.
    std::string out(deflateBound(&zs_, data.size()) + 32, '\0');
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    zs_.next_out = reinterpret_cast<Bytef*>(out.data());
    zs_.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs_, Z_FINISH);
    if (rc != Z_STREAM_END)
      return std::nullopt;
    out.resize(zs_.total_out);
    return out;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

}  // namespace

std::optional<std::string> GzipCompress(std::string_view data) {
  // zlib counts in uInt. Half its range leaves room for an output bound slightly larger than the
  // input.
  if (data.size() > std::numeric_limits<uInt>::max() / 2)
    return std::nullopt;
  thread_local DeflateStream stream;
  return stream.Compress(data);
}

std::optional<std::string> GzipDecompress(std::string_view data, size_t max_output) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  // Z_OK means there may be more. Input that ends too early stops the loop with an error code
  // instead of Z_STREAM_END, so no partial text is returned.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof(buffer);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - zs.avail_out);
    // Checked after each buffer, so the text grows at most 16 KB past the limit. Setting rc ends
    // the loop and still lets inflateEnd run.
    if (out.size() > max_output)
      rc = Z_MEM_ERROR;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END)
    return std::nullopt;
  return out;
}

std::optional<std::string> AesEncrypt(std::string_view key16, std::string_view plain) {
  // 20 bytes get 12 more. 32 bytes get a full block of 16, so the last byte is a pad length for
  // every input.
  const size_t pad = kBlock - plain.size() % kBlock;  // 1..16
  std::string padded(plain);
  padded.append(pad, static_cast<char>(pad));
  return AesCbc(key16, padded, /*encrypt=*/true);
}

std::optional<std::string> AesDecrypt(std::string_view key16,
                                      std::string_view cipher,
                                      bool strip_padding) {
  auto plain = AesCbc(key16, cipher, /*encrypt=*/false);
  if (!plain || !strip_padding)
    return plain;
  // Empty input decrypts to empty text, which has no last byte to read.
  if (plain->empty())
    return std::nullopt;
  const size_t pad = static_cast<uint8_t>(plain->back());
  // A 32-byte text ending in 12 must end in twelve bytes of that value, which leaves 20.
  if (pad == 0 || pad > kBlock || pad > plain->size())
    return std::nullopt;
  for (size_t i = plain->size() - pad; i < plain->size(); ++i) {
    if (static_cast<uint8_t>((*plain)[i]) != pad)
      return std::nullopt;
  }
  plain->resize(plain->size() - pad);
  return plain;
}

std::optional<std::string> RsaEncryptPkcs1(std::string_view public_key_pem, std::string_view data) {
  return RsaPkcs1(public_key_pem, data, /*encrypt=*/true);
}

std::optional<std::string> RsaDecryptPkcs1(std::string_view private_key_pem,
                                           std::string_view data) {
  return RsaPkcs1(private_key_pem, data, /*encrypt=*/false);
}

std::string Base64Encode(std::string_view data) {
  // The extra byte takes the terminating zero that EVP_EncodeBlock writes but does not count.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0)
    return std::nullopt;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock keeps the zero bytes that stand for '=' padding.
  if (!text.empty() && text.back() == '=')
    --len;
  // For QQ== the decoder returns 3; one byte goes for each equals sign, which leaves the single
  // letter A.
  if (text.size() > 1 && text[text.size() - 2] == '=')
    --len;
  out.resize(len);
  return out;
}

SessionKey MakeSessionKey(std::string_view public_key_pem, const SessionKey& fallback) {
  unsigned char random[8];
  if (RAND_bytes(random, sizeof(random)) != 1)
    return fallback;
  static const char kHex[] = "0123456789ABCDEF";
  SessionKey made;
  // Each byte gives two characters, high half first: B7 becomes B and 7. Eight bytes thus fill the
  // 16-byte AES key.
  for (unsigned char b : random) {
    made.key.push_back(kHex[b >> 4]);
    made.key.push_back(kHex[b & 0x0F]);
  }
  auto wrapped = RsaEncryptPkcs1(public_key_pem, made.key);
  if (!wrapped)
    return fallback;
  made.wrapped = Base64Encode(*wrapped);
  // A 1024-bit RSA key yields 128 bytes, which base64 turns into 4 * 43 = 172 characters. A
  // 2048-bit key would give 344 and select the fallback. Failures return the whole fallback pair,
  // so key and wrapped form always belong together.
  if (made.wrapped.size() != kWrappedKeyLength)
    return fallback;
  return made;
}

const SessionKey& ProcessSessionKey() {
  // A local static is initialised once even when several threads arrive together, so they all get
  // the same pair.
  static const SessionKey key = [] {
    const auto& d = base::GetDeployment();
    return MakeSessionKey(d.collector_public_key_pem,
                          SessionKey{d.fallback_session_key, d.fallback_wrapped_session_key});
  }();
  return key;
}

}  // namespace pharox
