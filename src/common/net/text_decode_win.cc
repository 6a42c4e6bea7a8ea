// The ANSI code page through the system's own tables: one character at a time, so that an
// invalid byte becomes U+FFFD as with iconv and the rest is kept.
#include <windows.h>

#include "src/common/net/text_decode.h"

namespace net {

namespace {

constexpr UINT kAnsiCodePageId = 936;

}  // namespace

std::wstring AnsiToWide(std::string_view bytes) {
  std::wstring out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<BYTE>(bytes[i]);
    size_t length = IsDBCSLeadByteEx(kAnsiCodePageId, lead) && i + 1 < bytes.size() ? 2 : 1;
    wchar_t wide[2];
    int n = MultiByteToWideChar(kAnsiCodePageId, MB_ERR_INVALID_CHARS, bytes.data() + i,
                                static_cast<int>(length), wide, 2);
    if (n <= 0 && length == 2) {
      length = 1;
      n = MultiByteToWideChar(kAnsiCodePageId, MB_ERR_INVALID_CHARS, bytes.data() + i, 1, wide, 2);
    }
    if (n <= 0) {
      out.push_back(L'\uFFFD');
      i += 1;
      continue;
    }
    out.append(wide, static_cast<size_t>(n));
    i += length;
  }
  return out;
}

}  // namespace net
