#pragma once
// Cryptographic and compression steps of an upload: gzip, AES-128-CBC with the session key as
// key and IV, RSA PKCS #1 v1.5 wrapping of the session key, base64.
#include <optional>
#include <string>
#include <string_view>

namespace pharox {

// gzip (deflate, default level, window 15 with the gzip wrapper, memory level 8).
std::optional<std::string> GzipCompress(std::string_view data);
// Inflates one gzip stream; bytes after the end of the stream are ignored.
std::optional<std::string> GzipDecompress(std::string_view data, size_t max_output = 64u << 20);

// Pads with 1 to 16 bytes that each hold the pad length, then encrypts with AES-128-CBC; the
// 16-byte key is also the IV. nullopt when the key is not 16 bytes.
std::optional<std::string> AesEncrypt(std::string_view key16, std::string_view plain);
// Decrypts; with `strip_padding` the padding must be well formed and is removed.
std::optional<std::string> AesDecrypt(std::string_view key16,
                                      std::string_view cipher,
                                      bool strip_padding);

// RSA PKCS #1 v1.5 encryption with a public key in PEM form.
std::optional<std::string> RsaEncryptPkcs1(std::string_view public_key_pem, std::string_view data);
// The collector's side: decryption with a private key in PEM form.
std::optional<std::string> RsaDecryptPkcs1(std::string_view private_key_pem, std::string_view data);

std::string Base64Encode(std::string_view data);
std::optional<std::string> Base64Decode(std::string_view text);

// The process's session key: 16 ASCII bytes (the AES key) and their RSA-wrapped base64 form.
struct SessionKey {
  std::string key;
  std::string wrapped;
};

// Builds a session key: 8 random bytes as 16 upper-case hex characters, wrapped with the public
// key. Falls back to the given pair when the random source, the RSA step or the 172-character
// check fails.
SessionKey MakeSessionKey(std::string_view public_key_pem, const SessionKey& fallback);

// One per process, made on first use from the deployment's collector key and fallback pair.
const SessionKey& ProcessSessionKey();

}  // namespace pharox
