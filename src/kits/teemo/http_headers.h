// Parsing of the response headers a download depends on.
#ifndef SRC_KITS_TEEMO_HTTP_HEADERS_H_
#define SRC_KITS_TEEMO_HTTP_HEADERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace teemo {

// "bytes first-last/total"; total is -1 for "*".
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;
};

std::optional<ContentRange> ParseContentRange(std::string_view value);

// A weak validator ("W/...") must not be used in If-Range.
bool IsStrongEtag(std::string_view etag);

// Headers of the last response of a transfer (a redirect or 1xx answer starts a new set).
struct ResponseHeaders {
  long status = 0;
  std::optional<ContentRange> content_range;
  int64_t content_length = -1;
  std::string etag;
  std::string last_modified;

  // One raw header line as libcurl delivers it, CRLF included.
  void OnLine(std::string_view line);
};

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_HTTP_HEADERS_H_
