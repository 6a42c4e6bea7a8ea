/*
 * Converts attribute text into numbers, rectangles, sizes, flags, colours and image references.
 * Blanks around a value are trimmed first, then the whole remaining text has to match. The list
 * forms share ParseInts, which splits at commas and hands every field to ParseInt. Image
 * references are more lenient and keep whatever was read before a malformed part.
 */
#include "src/kits/dui/attributes.h"

#include <charconv>
#include <vector>

#include "src/platform/text.h"

namespace dui {

namespace {

// Attribute texts are trimmed of spaces and tabs only.
constexpr std::string_view kBlanks = " \t";

std::optional<std::vector<int>> ParseInts(std::string_view value, size_t max_count) {
  std::vector<int> out;
  value = platform::TrimString(value, kBlanks);
  if (value.empty())
    return std::nullopt;
  while (true) {
    size_t comma = value.find(',');
    // Without a comma substr takes the rest. A trailing comma, as in "1,2,", leaves an empty last
    // field, which ParseInt refuses, so the whole list fails.
    auto n = ParseInt(value.substr(0, comma));
    // The count is checked before the push, so a fifth number fails a list of four instead of
    // being dropped.
    if (!n || out.size() == max_count)
      return std::nullopt;
    out.push_back(*n);
    if (comma == std::string_view::npos)
      break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

std::optional<int> ParseInt(std::string_view value) {
  value = platform::TrimString(value, kBlanks);
  int n = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || ptr != value.data() + value.size())
    return std::nullopt;
  return n;
}

std::optional<Rect> ParseRect(std::string_view value) {
  auto v = ParseInts(value, 4);
  if (!v)
    return std::nullopt;
  // Pads short lists with zeros: "32,3" becomes 32,3,0,0.
  v->resize(4, 0);
  return Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<Size> ParseSize(std::string_view value) {
  auto v = ParseInts(value, 2);
  if (!v || v->size() != 2)
    return std::nullopt;
  return Size{(*v)[0], (*v)[1]};
}

std::optional<bool> ParseBool(std::string_view value) {
  value = platform::TrimString(value, kBlanks);
  if (value == "true" || value == "1")
    return true;
  if (value == "false" || value == "0")
    return false;
  return std::nullopt;
}

std::optional<Color> ParseColor(std::string_view value) {
  value = platform::TrimString(value, kBlanks);
  if (value.starts_with('#')) {
    value.remove_prefix(1);
  } else if (value.starts_with("0x") || value.starts_with("0X")) {
    value.remove_prefix(2);
  }
  if (value.size() != 8 && value.size() != 6)
    return std::nullopt;
  uint32_t c = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), c, 16);
  if (ec != std::errc() || ptr != value.data() + value.size())
    return std::nullopt;
  // Six digits carry no alpha, so it is set to opaque: 0080ff becomes 0xff0080ff.
  if (value.size() == 6)
    c |= 0xFF000000u;
  return c;
}

ImageRef ParseImageRef(std::string_view value) {
  ImageRef ref;
  value = platform::TrimString(value, kBlanks);
  if (value.find('\'') == std::string_view::npos) {
    ref.file = std::string(value);
    return ref;
  }
  // key='value' pairs separated by blanks.
  while (!value.empty()) {
    size_t eq = value.find('=');
    if (eq == std::string_view::npos)
      break;
    std::string_view key = platform::TrimString(value.substr(0, eq), kBlanks);
    size_t open = value.find('\'', eq);
    // A failed search for the opening quote is passed on as npos, so the one check below covers
    // both quotes.
    size_t close = open == std::string_view::npos ? open : value.find('\'', open + 1);
    if (close == std::string_view::npos)
      break;
    std::string_view v = value.substr(open + 1, close - open - 1);
    if (key == "file") {
      ref.file = std::string(v);
    } else if (key == "dest") {
      ref.dest = ParseRect(v);
    }
    value = platform::TrimString(value.substr(close + 1), kBlanks);
  }
  return ref;
}

}  // namespace dui
