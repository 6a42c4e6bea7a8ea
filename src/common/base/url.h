#pragma once
// URL encoding and the query parsing of pseudo-protocol URLs.
#include <string>
#include <string_view>
#include <unordered_map>

namespace base {

// RFC 3986 unreserved bytes are kept; every other byte becomes %XX (upper case).
std::string UrlEncode(std::string_view text);

struct ParsedUrl {
  std::string base;  // everything before the last '?', empty when there is none
  std::unordered_map<std::string, std::string> query;  // values are not decoded
};
ParsedUrl ParseUrlQuery(const std::string& url);

}  // namespace base
