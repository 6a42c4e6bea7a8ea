// Windows path text rules, the same in both builds.
#include <vector>

#include "src/platform/paths.h"
#include "src/platform/paths_internal.h"
#include "src/platform/text.h"

namespace platform {

namespace {

bool IsSep(wchar_t c) {
  return c == L'\\' || c == L'/';
}

}  // namespace

namespace internal {

// On false neither output has been written. Once the letter is accepted the old segments are
// cleared, so a caller may reuse its vector.
bool ParseAbsolute(std::wstring_view path, wchar_t* letter, std::vector<std::wstring>* segments) {
  std::wstring p(path);
  for (wchar_t& c : p) {
    if (c == L'/')
      c = L'\\';
  }
  if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0)
    p = p.substr(4);
  // Nothing has to follow the colon: "\\.\e:" is cut to "e:" and gives the letter E with no
  // segments, which is the drive root.
  if (p.size() < 2 || p[1] != L':')
    return false;
  wchar_t l = FoldCase(std::wstring_view(p.data(), 1))[0];
  if (l < L'A' || l > L'Z')
    return false;
  *letter = l;
  segments->clear();
  size_t i = 2;
  while (i < p.size()) {
    while (i < p.size() && IsSep(p[i]))
      ++i;
    size_t j = i;
    while (j < p.size() && !IsSep(p[j]))
      ++j;
    if (j > i) {
      std::wstring seg = p.substr(i, j - i);
      if (seg == L".") {
      } else if (seg == L"..") {
        // At the root there is nothing to drop, so "C:\..\..\x" leaves just x.
        if (!segments->empty())
          segments->pop_back();
      } else {
        segments->push_back(seg);
      }
    }
    i = j;
  }
  return true;
}

}  // namespace internal

std::wstring NormalizeWindowsPath(std::wstring_view path) {
  wchar_t letter = 0;
  std::vector<std::wstring> segments;
  if (!internal::ParseAbsolute(path, &letter, &segments)) {
    // Without a drive letter there is no root to resolve against, so "." and ".." stay in the text
    // and only the separators change.
    std::wstring p(path);
    for (wchar_t& c : p) {
      if (c == L'/')
        c = L'\\';
    }
    return p;
  }
  std::wstring out;
  out.push_back(letter);
  out += L":\\";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i)
      out.push_back(L'\\');
    out += segments[i];
  }
  return out;
}

std::wstring JoinWindowsPath(std::wstring_view base, std::wstring_view name) {
  std::wstring out(base);
  // A drive root loses its backslash here and gets it back below, so "C:\" and "b" give "C:\b". An
  // empty name leaves a result that ends in a backslash.
  while (!out.empty() && IsSep(out.back()))
    out.pop_back();
  size_t start = 0;
  while (start < name.size() && IsSep(name[start]))
    ++start;
  out.push_back(L'\\');
  out.append(name.substr(start));
  return out;
}

std::wstring WindowsDirName(std::wstring_view path) {
  size_t pos = path.find_last_of(L"\\/");
  if (pos == std::wstring_view::npos)
    return L"";
  // In "C:\b.txt" the last separator is at index 2, so three characters are kept and the result is
  // still the root.
  if (pos == 2 && path.size() > 1 && path[1] == L':')
    return std::wstring(path.substr(0, 3));
  return std::wstring(path.substr(0, pos));
}

std::wstring WindowsBaseName(std::wstring_view path) {
  size_t pos = path.find_last_of(L"\\/");
  return std::wstring(pos == std::wstring_view::npos ? path : path.substr(pos + 1));
}

}  // namespace platform
