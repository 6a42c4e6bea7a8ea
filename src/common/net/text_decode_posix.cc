/*
 * Decodes ANSI bytes with iconv, one buffer of 1024 wide characters at a time.
 */
#include <iconv.h>

#include <cerrno>

#include "src/common/net/text_decode.h"
#include "src/platform/text.h"

namespace net {

std::wstring AnsiToWide(std::string_view bytes) {
  std::wstring out;
  if (bytes.empty())
    return out;
  iconv_t cd = iconv_open("WCHAR_T", kAnsiCodePage);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return platform::Utf8ToWide(bytes);
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  wchar_t buffer[1024];
  while (in_left > 0) {
    char* out_ptr = reinterpret_cast<char*>(buffer);
    size_t out_left = sizeof(buffer);
    size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, (sizeof(buffer) - out_left) / sizeof(wchar_t));
    if (rc == static_cast<size_t>(-1)) {
      // The buffer was merely full: iconv has already advanced in and in_left, so the next round
      // continues with the remaining input.
      if (errno == E2BIG)
        continue;
      // Invalid or truncated sequence: one replacement character, then go on after the byte.
      out.push_back(L'\uFFFD');
      ++in;
      --in_left;
      // Null arguments reset the conversion state, so the bad byte does not affect what follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace net
