/*
 * Computes MD5 digests with OpenSSL, in one call for memory and block by block for files, and
 * gives both as hexadecimal text.
 */
#include "src/common/base/md5.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "src/platform/text.h"

namespace base {

namespace {

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  return platform::HexEncode(digest, len);
}

std::string FileMd5Hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return "null";
  // The context is freed on return through the deleter held by the pointer.
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::vector<char> block(64 * 1024);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and fails the stream, yet its bytes still count. A file
    // of 204807 bytes gives three full blocks and then 8199 bytes.
    std::streamsize n = in.gcount();
    if (n > 0)
      EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return platform::HexEncode(digest, len);
}

bool Md5Equals(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoreCaseAscii(a, b);
}

}  // namespace base
