// Response header lines of a download server, one per line of the input, in order; and the
// value parsers on the raw input. A range it accepts is a range.
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "src/kits/teemo/http_headers.h"

FUZZ_TARGET(http_headers) {
  const std::string_view text = fuzz::AsText(data, size);
  if (auto range = teemo::ParseContentRange(text)) {
    if (range->first < 0 || range->last < range->first ||
        (range->total != -1 && range->total <= range->last))
      std::abort();
  }
  (void)teemo::IsStrongEtag(text);
  teemo::ResponseHeaders headers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    headers.OnLine(text.substr(start, end - start));
    start = end;
  }
  return 0;
}
