// Windows command-line rules, the same in both builds.
#include "src/platform/process.h"

namespace platform {

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The program name: up to the closing quote when quoted, else up to the first blank.
size_t ParseFirstArgument(std::wstring_view s, std::wstring* out) {
  size_t i = 0;
  if (!s.empty() && s[0] == L'"') {
    for (i = 1; i < s.size(); ++i) {
      if (s[i] == L'"')
        return i + 1;
      out->push_back(s[i]);
    }
    return i;
  }
  while (i < s.size() && !IsBlank(s[i]))
    out->push_back(s[i++]);
  return i;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view s) {
  std::vector<std::wstring> args;
  if (s.empty())
    return args;
  std::wstring first;
  size_t i = ParseFirstArgument(s, &first);
  args.push_back(std::move(first));
  while (i < s.size() && IsBlank(s[i]))
    ++i;
  if (i >= s.size())
    return args;

  std::wstring cur;
  int quotes = 0;      // 1 while inside a quoted part
  size_t slashes = 0;  // backslashes right before the current character
  while (i < s.size()) {
    wchar_t c = s[i];
    if (IsBlank(c) && quotes == 0) {
      args.push_back(std::move(cur));
      cur.clear();
      while (i < s.size() && IsBlank(s[i]))
        ++i;
      slashes = 0;
      if (i >= s.size())
        return args;
      continue;
    }
    if (c == L'\\') {
      cur.push_back(c);
      ++slashes;
      ++i;
      continue;
    }
    if (c == L'"') {
      cur.resize(cur.size() - slashes / 2);
      if (slashes % 2 == 0) {
        ++quotes;
      } else {
        cur.back() = L'"';  // the odd backslash escapes the quote
      }
      slashes = 0;
      ++i;
      // A run of quotes: every third one (counting the opening one) is a literal quote.
      while (i < s.size() && s[i] == L'"') {
        if (++quotes == 3) {
          cur.push_back(L'"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2)
        quotes = 0;
      continue;
    }
    cur.push_back(c);
    slashes = 0;
    ++i;
  }
  args.push_back(std::move(cur));
  return args;
}

std::wstring QuoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');  // doubled so the closing quote stays a quote
  out.push_back(L'"');
  return out;
}

}  // namespace platform
