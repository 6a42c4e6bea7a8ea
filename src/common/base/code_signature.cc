/*
 * Builds, finds and verifies the fixed-size Ed25519 block behind an image, working on byte strings
 * in memory. Building signs the image, joined with the configuration if there is one, and then
 * fills in the fields after the signature. Verification finds the block from the end of the signed
 * part, puts the same message together again and checks the signature over it. Both sides must
 * therefore keep the same field offsets and the same order of image and configuration.
 */
#include "src/common/base/code_signature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace base {

namespace {

constexpr size_t kSignatureSize = 64;
constexpr size_t kMagicSize = 8;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Low byte first: 88 written over 4 bytes gives 58 00 00 00. The caller makes sure that offset +
// bytes lies within *out.
void PutLe(std::string* out, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    (*out)[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLe(std::string_view in, size_t offset, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    // Going through uint8_t prevents sign extension; where char is signed, a byte of 88 hex would
    // otherwise set all the higher bits of value.
    value |= static_cast<uint64_t>(static_cast<uint8_t>(in[offset + i])) << (8 * i);
  }
  return value;
}

// An Ed25519 key from PEM, public or private; null for anything else.
Key LoadKey(std::string_view pem, bool is_private) {
  Key none(nullptr, &EVP_PKEY_free);
  // The upper bound also keeps the size within int for the cast below.
  if (pem.empty() || pem.size() > 64 * 1024)
    return none;
  // The BIO reads the caller's bytes in place, so pem has to stay alive until the key is parsed.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio)
    return none;
  EVP_PKEY* raw = is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                             : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  // A failed parse leaves entries in the thread's OpenSSL error queue, where a later, unrelated
  // call could take them for its own.
  ERR_clear_error();
  Key key(raw, &EVP_PKEY_free);
  // PEM of another key type, such as RSA, parses well and is turned down only here.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    return none;
  return key;
}

}  // namespace

const char* SignatureCheckMessage(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kOk:
      return "signature valid";
    case SignatureCheck::kNoBlock:
      return "no signature block";
    case SignatureCheck::kBadBlock:
      return "malformed signature block";
    case SignatureCheck::kNoKey:
      return "no usable publisher key";
    case SignatureCheck::kBadSignature:
      return "signature does not match";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

std::optional<std::string> BuildCodeSignatureBlock(std::string_view image,
                                                   std::string_view private_key_pem,
                                                   std::string* error,
                                                   std::string_view config) {
  Key key = LoadKey(private_key_pem, true);
  if (!key) {
    *error = "not an Ed25519 private key";
    return std::nullopt;
  }
  // Ed25519 signs the message itself: no digest, one call over the whole message.
  std::string with_config;
  std::string_view message = image;
  // Without a configuration the image is signed where it lies, with no copy. with_config is
  // declared outside this branch because message points into it until signing is done.
  if (!config.empty()) {
    with_config.reserve(image.size() + config.size());
    with_config.append(image).append(config);
    message = with_config;
  }
  std::string block(kCodeSignatureBlockSize, '\0');
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Holds the room available on entry and the length written on return, which is why it is
  // compared again afterwards.
  size_t signature_size = kSignatureSize;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &signature_size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      signature_size != kSignatureSize) {
    ERR_clear_error();
    *error = "signing failed";
    return std::nullopt;
  }
  PutLe(&block, 64, image.size(), 8);
  PutLe(&block, 72, config.empty() ? kCodeSignatureVersion : kCodeSignatureVersionWithConfig, 2);
  PutLe(&block, 74, kCodeSignatureEd25519, 2);
  PutLe(&block, 76, kCodeSignatureBlockSize, 4);
  std::memcpy(block.data() + 80, kCodeSignatureMagic, kMagicSize);
  return block;
}

std::optional<size_t> FindCodeSignatureBlock(std::string_view signed_part,
                                             SignatureCheck* check,
                                             uint16_t* version) {
  SignatureCheck ignored;
  if (!check)
    check = &ignored;
  // The size test must come first: for fewer than 8 bytes the subtraction would wrap around and
  // substr would throw.
  if (signed_part.size() < kCodeSignatureBlockSize ||
      signed_part.substr(signed_part.size() - kMagicSize) !=
          std::string_view(kCodeSignatureMagic, kMagicSize)) {
    *check = SignatureCheck::kNoBlock;
    return std::nullopt;
  }
  // Exactly 88 bytes is a legal input and means an image of length 0.
  const size_t image_size = signed_part.size() - kCodeSignatureBlockSize;
  std::string_view block = signed_part.substr(image_size);
  const uint64_t block_version = GetLe(block, 72, 2);
  // The length field ties the block to its place: in a signed part of 300088 bytes it must read
  // 300000.
  if (GetLe(block, 64, 8) != image_size ||
      (block_version != kCodeSignatureVersion &&
       block_version != kCodeSignatureVersionWithConfig) ||
      GetLe(block, 74, 2) != kCodeSignatureEd25519 ||
      GetLe(block, 76, 4) != kCodeSignatureBlockSize) {
    *check = SignatureCheck::kBadBlock;
    return std::nullopt;
  }
  *check = SignatureCheck::kOk;
  if (version)
    *version = static_cast<uint16_t>(block_version);
  return image_size;
}

SignatureCheck VerifyCodeSignature(std::string_view signed_part,
                                   std::string_view public_key_pem,
                                   std::string_view config,
                                   bool* config_covered) {
  // Cleared before the first return, so that a failed check does not leave the caller's old value
  // standing.
  if (config_covered)
    *config_covered = false;
  SignatureCheck check;
  uint16_t version = 0;
  std::optional<size_t> image_size = FindCodeSignatureBlock(signed_part, &check, &version);
  // The block is judged before the key is loaded, so a missing block is reported as such even when
  // the key is unusable too.
  if (!image_size)
    return check;
  Key key = LoadKey(public_key_pem, false);
  if (!key)
    return SignatureCheck::kNoKey;
  const bool with_config = version == kCodeSignatureVersionWithConfig;
  std::string joined;
  std::string_view message = signed_part.substr(0, *image_size);
  // A version 1 block leaves config out of the message. If a version 2 block was signed with a
  // configuration that is now gone, the image alone is checked and the signature does not match.
  if (with_config && !config.empty()) {
    joined.reserve(message.size() + config.size());
    joined.append(message).append(config);
    message = joined;
  }
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const auto* signature = reinterpret_cast<const unsigned char*>(signed_part.data() + *image_size);
  bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature, kSignatureSize,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  // A version 1 block with a configuration behind it gives kOk but false here, so callers that use
  // the configuration have to look at both results.
  if (ok && config_covered)
    *config_covered = with_config || config.empty();
  return ok ? SignatureCheck::kOk : SignatureCheck::kBadSignature;
}

}  // namespace base
