/*
 * Turns text into XXTEA-enciphered base64 and back. Encrypting packs the bytes into 32-bit words,
 * appends the byte length, ciphers the array in place and encodes it; decrypting runs the same
 * steps backwards and gives up at the first one that does not fit. Both directions derive the key
 * alike and keep no state between calls.
 */
#include "src/common/data/xxtea.h"

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace data {

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

// A NUL ends the key text early and the remaining bytes stay zero. Bytes are packed lowest first,
// so "abcd" becomes 0x64636261.
void KeyWords(std::string_view key_text, uint32_t key[4]) {
  uint8_t bytes[16] = {};
  for (size_t i = 0; i < 16 && i < key_text.size() && key_text[i] != '\0'; ++i) {
    bytes[i] = static_cast<uint8_t>(key_text[i]);
  }
  for (int i = 0; i < 4; ++i) {
    key[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
             (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
  }
}

uint32_t Mx(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e, const uint32_t* k) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

// Like the reference btea, a single word is left as it is.
void Encrypt(std::vector<uint32_t>& v, const uint32_t* k) {
  const uint32_t n = static_cast<uint32_t>(v.size());
  if (n < 2)
    return;
  // Short arrays get more rounds: 32 for two words, 6 from 53 words up.
  uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y;
  while (rounds-- > 0) {
    sum += kDelta;
    uint32_t e = (sum >> 2) & 3, p;
    for (p = 0; p < n - 1; ++p) {
      y = v[p + 1];
      // z takes the freshly changed word, so the next word depends on it; Decrypt must therefore
      // walk from the end.
      z = v[p] += Mx(sum, y, z, p, e, k);
    }
    y = v[0];
    z = v[n - 1] += Mx(sum, y, z, p, e, k);
  }
}

void Decrypt(std::vector<uint32_t>& v, const uint32_t* k) {
  const uint32_t n = static_cast<uint32_t>(v.size());
  if (n < 2)
    return;
  // sum starts at the value Encrypt ended on, wrapping modulo 2^32, and steps down to zero.
  uint32_t rounds = 6 + 52 / n, sum = rounds * kDelta, y = v[0], z;
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3, p;
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= Mx(sum, y, z, p, e, k);
    }
    z = v[n - 1];
    y = v[0] -= Mx(sum, y, z, p, e, k);
    sum -= kDelta;
  }
}

}  // namespace

std::string XxteaEncryptToBase64(std::string_view plain, std::string_view key_text) {
  uint32_t key[4];
  KeyWords(key_text, key);
  // Five bytes need two data words plus the length word; empty text gives the length word alone.
  std::vector<uint32_t> words((plain.size() + 3) / 4 + 1, 0);
  for (size_t i = 0; i < plain.size(); ++i) {
    words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(plain[i])) << (8 * (i % 4));
  }
  words.back() = static_cast<uint32_t>(plain.size());
  Encrypt(words, key);
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b)
      bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::optional<std::string> XxteaDecryptFromBase64(std::string_view base64,
                                                  std::string_view key_text) {
  if (base64.empty() || base64.size() % 4 != 0)
    return std::nullopt;
  std::vector<uint8_t> bytes(base64.size() / 4 * 3);
  int len = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                            static_cast<int>(base64.size()));
  if (len < 0)
    return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "T4mbBx4gNns=" reports 9, less one '='
  // leaves 8, or two words.
  size_t padding = (base64.back() == '=') + (base64.size() > 1 && base64[base64.size() - 2] == '=');
  size_t size = static_cast<size_t>(len) - padding;
  if (size % 4 != 0 || size < 4)
    return std::nullopt;
  std::vector<uint32_t> words(size / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
               (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
  }
  uint32_t key[4];
  KeyWords(key_text, key);
  Decrypt(words, key);
  uint32_t plain_len = words.back();
  // Bounds the copy below: three words hold at most 8 bytes of text. A wrong key can still give a
  // length that fits, so a returned string does not prove the key matched.
  if (plain_len > (words.size() - 1) * 4)
    return std::nullopt;
  std::string plain(plain_len, '\0');
  for (size_t i = 0; i < plain_len; ++i)
    plain[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
  return plain;
}

}  // namespace data
