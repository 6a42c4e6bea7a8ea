/*
 * Signs small images with key pairs made on the spot and checks which SignatureCheck comes back
 * when the image, the block or the key is altered. The cases tell apart damage found by comparing
 * the block's fields from damage that only the signature shows. All signatures here are made
 * without a configuration and so carry version 1.
 */
#include "src/common/base/code_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "src/common/base/deployment.h"

namespace base {
namespace {

struct KeyPair {
  std::string private_pem;
  std::string public_pem;
};

// The memory belongs to the BIO, so the text is copied out before the caller frees it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

KeyPair NewKeyPair() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> priv(BIO_new(BIO_s_mem()), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pub(BIO_new(BIO_s_mem()), &BIO_free);
  // With no cipher given the private key is written unencrypted, and reading it back needs no
  // passphrase.
  PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_PUBKEY(pub.get(), key.get());
  return {BioText(priv.get()), BioText(pub.get())};
}

// A new fixture object is made for each test, so each test signs with its own key pair.
class CodeSignatureTest : public ::testing::Test {
 protected:
  std::string Sign(const std::string& image) {
    std::string error;
    std::optional<std::string> block = BuildCodeSignatureBlock(image, key_.private_pem, &error);
    EXPECT_TRUE(block) << error;
    // If signing failed, the bare image is returned and the caller's own checks fail, instead of
    // an empty optional being read.
    return image + block.value_or("");
  }
  KeyPair key_ = NewKeyPair();
};

TEST_F(CodeSignatureTest, SignedImagesVerifyAndTheBlockIsFoundBehindThem) {
  // Size 0 leaves the block standing alone, and 88 makes the image as long as the block itself.
  for (size_t size : {size_t{0}, size_t{1}, size_t{88}, size_t{300000}}) {
    std::string image(size, '\0');
    // The cast keeps the low eight bits, so the bytes run 7, 38, 69 and so on and cover the high
    // half of the range too.
    for (size_t i = 0; i < size; ++i)
      image[i] = static_cast<char>(i * 31 + 7);
    std::string signed_part = Sign(image);
    ASSERT_EQ(signed_part.size(), size + kCodeSignatureBlockSize);
    EXPECT_EQ(signed_part.substr(signed_part.size() - 8), "NBRLSIG1");
    EXPECT_EQ(FindCodeSignatureBlock(signed_part), size);
    EXPECT_EQ(VerifyCodeSignature(signed_part, key_.public_pem), SignatureCheck::kOk) << size;
  }
}

TEST_F(CodeSignatureTest, AnyChangedByteIsRefused) {
  const std::string good = Sign("#!/bin/sh\necho successor\nexit 0\n");
  const size_t image = good.size() - kCodeSignatureBlockSize;
  struct Case {
    const char* what;
    size_t offset;
    SignatureCheck expected;
  } cases[] = {
      {"first image byte", 0, SignatureCheck::kBadSignature},
      {"last image byte", image - 1, SignatureCheck::kBadSignature},
      {"signature", image + 10, SignatureCheck::kBadSignature},
      {"image length", image + 64, SignatureCheck::kBadBlock},
      {"version", image + 72, SignatureCheck::kBadBlock},
      {"algorithm", image + 74, SignatureCheck::kBadBlock},
      {"block length", image + 76, SignatureCheck::kBadBlock},
      {"magic", good.size() - 1, SignatureCheck::kNoBlock},
  };
  for (const Case& c : cases) {
    std::string changed = good;
    // Flipping the lowest bit makes the image length 33 instead of 32, the block length 89 instead
    // of 88, and the version 0 instead of 1. None of these is an accepted value, so the field
    // checks answer before the signature is tried. The last magic byte turns from 1 to 0, and then
    // no block is recognised at all.
    changed[c.offset] = static_cast<char>(changed[c.offset] ^ 0x01);
    EXPECT_EQ(VerifyCodeSignature(changed, key_.public_pem), c.expected) << c.what;
  }
}

TEST_F(CodeSignatureTest, MissingOrDisplacedBlocksAreRefused) {
  const std::string image = "unsigned image bytes";
  EXPECT_EQ(VerifyCodeSignature(image, key_.public_pem), SignatureCheck::kNoBlock);
  EXPECT_EQ(VerifyCodeSignature("", key_.public_pem), SignatureCheck::kNoBlock);
  // Bytes after the block are not covered: the block must end what is checked.
  EXPECT_EQ(VerifyCodeSignature(Sign(image) + "more code", key_.public_pem),
            SignatureCheck::kNoBlock);
  // A block cut from another image does not carry over.
  std::string other = Sign("another image of the same..");
  // The moved block records an image of 27 bytes but now follows 20, so the length field gives it
  // away.
  std::string moved = image.substr(0, 20) + other.substr(other.size() - kCodeSignatureBlockSize);
  EXPECT_NE(VerifyCodeSignature(moved, key_.public_pem), SignatureCheck::kOk);
}

TEST_F(CodeSignatureTest, OnlyThePublishersEd25519KeyIsAccepted) {
  const std::string signed_part = Sign("image");
  // A sound Ed25519 key of somebody else loads without trouble, so the result is a mismatch and
  // not kNoKey.
  EXPECT_EQ(VerifyCodeSignature(signed_part, NewKeyPair().public_pem),
            SignatureCheck::kBadSignature);
  EXPECT_EQ(VerifyCodeSignature(signed_part, ""), SignatureCheck::kNoKey);
  EXPECT_EQ(VerifyCodeSignature(signed_part,
                                "-----BEGIN PUBLIC KEY-----\nxx\n-----END PUBLIC KEY-----\n"),
            SignatureCheck::kNoKey);
  // An RSA key (the collector's) is not a publisher key.
  EXPECT_EQ(VerifyCodeSignature(signed_part, Deployment().collector_public_key_pem),
            SignatureCheck::kNoKey);
  // A private key is not accepted where the public one belongs, nor the reverse.
  EXPECT_EQ(VerifyCodeSignature(signed_part, key_.private_pem), SignatureCheck::kNoKey);
  std::string error;
  // The key is refused before anything is signed, and the reason is left in error.
  EXPECT_FALSE(BuildCodeSignatureBlock("image", key_.public_pem, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace base
