// UTF-8 and wide text where wchar_t holds a whole code point (UTF-32).
#include <cwctype>

#include "src/platform/text.h"

namespace platform {

namespace {

// Expects a valid scalar value; callers check that first. The lead byte holds the top bits and
// each further byte six more: U+7ACB becomes E7 AB 8B.
void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates (0xD800 to 0xDFFF) are excluded because they are UTF-16 halves, not characters.
bool IsValidScalar(char32_t cp) {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

}  // namespace

std::wstring Utf8ToWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or a
    // byte from 0xF8 up.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    // Strips the length marker: for len 3 the mask is 0xFF >> 4 = 0x0F, leaving four payload bits.
    char32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. C0 80 decodes to 0, below
    // kMin[2] = 0x80, so this overlong form is refused.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || !IsValidScalar(cp)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      // Skips just the lead byte, so a valid character after a broken sequence is still decoded.
      // The remaining bytes of the sequence are then judged on their own.
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

std::string WideToUtf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    char32_t cp = static_cast<char32_t>(wc);
    AppendUtf8(&out, IsValidScalar(cp) ? cp : kReplacement);
  }
  return out;
}

std::vector<uint8_t> WideToUtf16Le(std::wstring_view w) {
  std::vector<uint8_t> out;
  out.reserve(w.size() * 2);
  auto put = [&out](uint16_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (wchar_t wc : w) {
    char32_t cp = static_cast<char32_t>(wc);
    if (!IsValidScalar(cp))
      cp = kReplacement;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00.
      put(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      put(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::wstring Utf16LeToWide(const uint8_t* data, size_t size) {
  std::wstring out;
  // Integer division drops an odd trailing byte, which keeps the reads below inside the buffer.
  size_t units = size / 2;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char32_t lo = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        // Steps over the low surrogate just consumed; the loop's own increment passes the high
        // one.
        ++i;
        continue;
      }
    }
    // A surrogate that reaches this line has no partner, so it is replaced.
    out.push_back(static_cast<wchar_t>((u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u));
  }
  return out;
}

std::wstring FoldCase(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) {
    // ASCII is mapped by hand because towupper follows the process locale, and names must fold
    // alike there in any locale. Each character maps to exactly one, so the length never changes.
    if (c < 0x80) {
      if (c >= L'a' && c <= L'z')
        c = static_cast<wchar_t>(c - L'a' + L'A');
    } else {
      c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    }
  }
  return out;
}

}  // namespace platform
