/*
 * Decodes a response body to wide text; only the charset's first five characters decide, so
 * "UTF-8;" still selects UTF-8.
 */
#include "src/common/net/text_decode.h"

#include "src/platform/text.h"

namespace net {

std::wstring DecodeBody(std::string_view bytes, std::string_view charset) {
  bool utf8 = charset.size() >= 5 && platform::EqualsIgnoreCaseAscii(charset.substr(0, 5), "utf-8");
  std::wstring text = utf8 ? platform::Utf8ToWide(bytes) : AnsiToWide(bytes);
  if (text.empty() && !bytes.empty())
    text = AnsiToWide(bytes);
  return text;
}

}  // namespace net
