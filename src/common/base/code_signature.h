#pragma once
// Publisher signature of an installer image. The block sits right after the image, in front of
// any install-configuration block. Block layout, 88 bytes, integers little-endian:
//
//   offset size  field
//        0   64  Ed25519 signature (RFC 8032, pure), see the version
//       64    8  image length; always the offset of the block itself
//       72    2  format version: 1 signs the image bytes [0, image length) only, so the
//                configuration block after it can be replaced without breaking it; 2 signs the
//                image bytes followed by every byte after the block (the configuration block)
//       74    2  algorithm, 1 = Ed25519
//       76    4  block length, 88
//       80    8  magic "NBRLSIG1"
//
// The magic closes the block so that a reader that knows where the signed part ends finds it
// from there backwards. A configuration block that a version 1 signature does not cover is the
// tailor's, not the publisher's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

constexpr size_t kCodeSignatureBlockSize = 88;
constexpr uint16_t kCodeSignatureVersion = 1;            // the image
constexpr uint16_t kCodeSignatureVersionWithConfig = 2;  // the image and the configuration
constexpr uint16_t kCodeSignatureEd25519 = 1;
constexpr char kCodeSignatureMagic[] = "NBRLSIG1";  // 8 bytes, without its zero

enum class SignatureCheck {
  kOk,
  kNoBlock,       // the bytes do not end with a signature block
  kBadBlock,      // a block is there but its fields do not fit
  kNoKey,         // the public key is missing or not an Ed25519 key
  kBadSignature,  // the signature does not match the image
};
const char* SignatureCheckMessage(SignatureCheck check);

// The block for `image`, signed with an Ed25519 private key (PKCS#8 PEM); nullopt with *error.
// With a non-empty `config` (the configuration block that will follow the signature block) the
// block is of version 2 and covers it too.
std::optional<std::string> BuildCodeSignatureBlock(std::string_view image,
                                                   std::string_view private_key_pem,
                                                   std::string* error,
                                                   std::string_view config = {});

// Length of the image in front of a block that ends `signed_part`; nullopt when no block ends it
// (*check tells kNoBlock from kBadBlock when given; *version gets the block's version).
std::optional<size_t> FindCodeSignatureBlock(std::string_view signed_part,
                                             SignatureCheck* check = nullptr,
                                             uint16_t* version = nullptr);

// Checks that `signed_part` is an image followed by its block, signed by the holder of the
// Ed25519 public key (SubjectPublicKeyInfo PEM); `config` is what follows the block. When the
// check passes, *config_covered tells whether the signature vouches for `config` as well (a
// version 2 block, or nothing follows).
SignatureCheck VerifyCodeSignature(std::string_view signed_part,
                                   std::string_view public_key_pem,
                                   std::string_view config = {},
                                   bool* config_covered = nullptr);

}  // namespace base
