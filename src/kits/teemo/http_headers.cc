/*
 * Turns the raw header lines of a transfer into the few values a download needs. OnLine takes the
 * lines in the order they arrive: a status line clears the set, and later lines are split at the
 * first colon and matched by name without regard to case. Content-Range goes on to
 * ParseContentRange, which gives either a consistent range or nothing.
 */
#include "src/kits/teemo/http_headers.h"

#include <strings.h>
#include <charconv>
#include <cstring>

#include "src/platform/text.h"

namespace teemo {
namespace {

// Values as libcurl hands them over: optional white space around them, the line end included.
constexpr std::string_view kHttpBlanks = " \t\r\n";

// Accepts only a non-negative number that fills the whole view: "10x" leaves characters over, and
// a value too big for int64_t sets the error code. For "-1" the output is written before the
// result is false, so callers must not use it then.
bool ParseInt(std::string_view s, int64_t* out) {
  if (s.empty())
    return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && ptr == s.data() + s.size() && *out >= 0;
}

bool NameIs(std::string_view name, const char* want) {
  // The view has no terminator, so the lengths must match before the characters are compared.
  return name.size() == strlen(want) && strncasecmp(name.data(), want, name.size()) == 0;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = platform::TrimString(value, kHttpBlanks);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || strncasecmp(value.data(), "bytes ", kUnit.size()) != 0) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  size_t dash = value.find('-');
  size_t slash = value.find('/');
  // The first dash counts: in "-1-9/10" nothing stands before it, so the empty first number is
  // refused below.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  ContentRange r;
  if (!ParseInt(platform::TrimString(value.substr(0, dash), kHttpBlanks), &r.first) ||
      !ParseInt(platform::TrimString(value.substr(dash + 1, slash - dash - 1), kHttpBlanks),
                &r.last) ||
      r.last < r.first) {
    return std::nullopt;
  }
  std::string_view total = platform::TrimString(value.substr(slash + 1), kHttpBlanks);
  if (total == "*") {
    r.total = -1;
  } else if (!ParseInt(total, &r.total) || r.last >= r.total) {
    return std::nullopt;
  }
  return r;
}

bool IsStrongEtag(std::string_view etag) {
  // A lone quote would be both front and back, hence the minimum of two characters.
  return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

void ResponseHeaders::OnLine(std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    *this = ResponseHeaders();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // Takes at most three characters after the first space, 206 from "HTTP/1.1 206 Partial
      // Content". If they are not a number, the status stays 0.
      std::string_view code = line.substr(sp + 1, 3);
      int64_t v = 0;
      if (ParseInt(code, &v))
        status = static_cast<long>(v);
    }
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return;
  std::string_view name = platform::TrimString(line.substr(0, colon), kHttpBlanks);
  std::string_view value = platform::TrimString(line.substr(colon + 1), kHttpBlanks);
  if (NameIs(name, "Content-Range")) {
    content_range = ParseContentRange(value);
  } else if (NameIs(name, "Content-Length")) {
    int64_t v = 0;
    // An unreadable length becomes -1, the same as no header at all.
    content_length = ParseInt(value, &v) ? v : -1;
  } else if (NameIs(name, "ETag")) {
    etag = std::string(value);
  } else if (NameIs(name, "Last-Modified")) {
    last_modified = std::string(value);
  }
}

}  // namespace teemo
