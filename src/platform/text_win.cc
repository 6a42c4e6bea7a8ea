// UTF-8 and wide text where wchar_t is a UTF-16 unit: Windows' own conversions (code page 65001)
// and its locale-independent case mapping, as file systems and the registry compare names.
#include <windows.h>

#include <climits>

#include "src/platform/text.h"

namespace platform {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsHighSurrogate(wchar_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(wchar_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// A lone surrogate becomes U+FFFD, as the posix build does with an invalid scalar value.
std::wstring ReplaceLoneSurrogates(std::wstring s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(s[i]) || IsLowSurrogate(s[i])) {
      s[i] = kReplacement;
    }
  }
  return s;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX)
    return std::wstring();
  const int in = static_cast<int>(utf8.size());
  // Without MB_ERR_INVALID_CHARS, invalid sequences become U+FFFD instead of failing the call.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0)
    return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX)
    return std::string();
  const std::wstring clean = ReplaceLoneSurrogates(std::wstring(wide));
  const int in = static_cast<int>(clean.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, clean.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_UTF8, 0, clean.data(), in, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::vector<uint8_t> WideToUtf16Le(std::wstring_view wide) {
  const std::wstring clean = ReplaceLoneSurrogates(std::wstring(wide));
  std::vector<uint8_t> out;
  out.reserve(clean.size() * 2);
  for (wchar_t c : clean) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
  }
  return out;
}

std::wstring Utf16LeToWide(const uint8_t* data, size_t size) {
  std::wstring out;
  out.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2)
    out.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  return ReplaceLoneSurrogates(std::move(out));
}

std::wstring FoldCase(std::wstring_view s) {
  if (s.empty() || s.size() > INT_MAX)
    return std::wstring(s);
  const int n = static_cast<int>(s.size());
  std::wstring out(s.size(), L'\0');
  // The invariant locale's upper case: what NTFS and the registry use, whatever the user's locale.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, s.data(), n, out.data(), n, nullptr,
                    nullptr, 0) == n) {
    return out;
  }
  out = s;
  for (wchar_t& c : out) {
    if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return out;
}

}  // namespace platform
