// Pseudo-protocol URLs from the command line and the store, and the encoder on outside text:
// an encoded text holds only unreserved bytes and escapes.
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "src/common/base/url.h"

FUZZ_TARGET(url) {
  const std::string text(fuzz::AsText(data, size));
  (void)base::ParseUrlQuery(text);
  for (unsigned char c : base::UrlEncode(text)) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '%';
    if (!unreserved)
      std::abort();
  }
  return 0;
}
