#include "src/common/base/url.h"

namespace base {

std::string UrlEncode(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    }
  }
  return out;
}

namespace {

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

// Linear scans with the answers of the patterns "(.+)\?" (searched) and "([^?&]+)=([^?&]+)"
// (every match), which backtrack and recurse: a long URL from outside took seconds and could
// exhaust the stack.
ParsedUrl ParseUrlQuery(const std::string& url) {
  ParsedUrl parsed;
  // Base: in the first line that has a '?' after its first character, everything up to the
  // line's last '?'.
  for (size_t start = 0; start < url.size();) {
    size_t end = start;
    while (end < url.size() && !IsLineEnd(url[end]))
      ++end;
    const size_t q = url.find_last_of('?', end == 0 ? 0 : end - 1);
    if (q != std::string::npos && q > start && q < end) {
      parsed.base = url.substr(start, q - start);
      break;
    }
    start = end + 1;
  }
  // Pairs: each run between '?' and '&' with an '=' that has text on both sides; the name takes
  // up to the last such '='.
  for (size_t start = 0; start < url.size();) {
    size_t end = url.find_first_of("?&", start);
    if (end == std::string::npos)
      end = url.size();
    if (end - start >= 3) {
      const size_t eq = url.find_last_of('=', end - 2);
      if (eq != std::string::npos && eq > start)
        parsed.query[url.substr(start, eq - start)] = url.substr(eq + 1, end - eq - 1);
    }
    start = end + 1;
  }
  return parsed;
}

}  // namespace base
