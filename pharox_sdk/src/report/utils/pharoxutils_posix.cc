// The ANSI code page through iconv: Linux has no system code page, so the product's Windows
// locale stands in for it.
#include <iconv.h>

#include <string>
#include <string_view>

#include "pharox_sdk/src/report/utils/pharoxutils.h"

namespace pharox {

namespace {

// The product's Windows locale is Chinese; its ANSI code page is 936.
constexpr char kAnsiCodePage[] = "CP936";

}  // namespace

// Converts strictly: any unreadable byte fails the whole text.
bool AnsiToUtf8(std::string_view text, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", kAnsiCodePage);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  std::string result(text.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* out_ptr = result.data();
  size_t out_left = result.size();
  size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
  bool ok = rc != static_cast<size_t>(-1) && in_left == 0;
  if (ok)
    ok = iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok)
    return false;
  result.resize(result.size() - out_left);
  *out = std::move(result);
  return true;
}

}  // namespace pharox
