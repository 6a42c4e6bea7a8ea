#include "src/common/base/url.h"

#include <regex>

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

ParsedUrl ParseUrlQuery(const std::string& url) {
  static const std::regex kBase("(.+)\\?");
  static const std::regex kPair("([^?&]+)=([^?&]+)");
  ParsedUrl parsed;
  std::smatch m;
  if (std::regex_search(url, m, kBase))
    parsed.base = m[1].str();
  for (auto it = std::sregex_iterator(url.begin(), url.end(), kPair); it != std::sregex_iterator();
       ++it) {
    parsed.query[(*it)[1].str()] = (*it)[2].str();
  }
  return parsed;
}

}  // namespace base
