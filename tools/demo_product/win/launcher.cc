// NimbrelLauncher.exe: hands a nimbrel:// URL to the store of the newest installed version,
// Application\<version>\NimbrelStore.exe beside this program. The URL handler starts it with the
// URL as its one argument; shortcuts start it with options only, which get the default URL.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tools/demo_product/win/demo_common.h"

namespace {

constexpr wchar_t kDefaultUrl[] = L"nimbrel://client/windowActive";

// Dotted versions part by part: numbers as numbers (3.10 after 3.9), other parts as text.
bool VersionLess(const std::wstring& a, const std::wstring& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() || j < b.size()) {
    const size_t ai = std::min(a.find(L'.', i), a.size());
    const size_t bj = std::min(b.find(L'.', j), b.size());
    const std::wstring pa = i < a.size() ? a.substr(i, ai - i) : std::wstring();
    const std::wstring pb = j < b.size() ? b.substr(j, bj - j) : std::wstring();
    const bool na = !pa.empty() && pa.find_first_not_of(L"0123456789") == std::wstring::npos;
    const bool nb = !pb.empty() && pb.find_first_not_of(L"0123456789") == std::wstring::npos;
    if (na && nb) {
      const std::wstring ta = pa.substr(std::min(pa.find_first_not_of(L'0'), pa.size()));
      const std::wstring tb = pb.substr(std::min(pb.find_first_not_of(L'0'), pb.size()));
      if (ta.size() != tb.size())
        return ta.size() < tb.size();
      if (ta != tb)
        return ta < tb;
    } else if (pa != pb) {
      return pa < pb;
    }
    i = ai + 1;
    j = bj + 1;
  }
  return false;
}

// The store of the highest version folder that has one; empty when there is none.
std::wstring FindStore(const std::wstring& here) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(demo::JoinPath(here, L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchLimitToDirectories, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE)
    return {};
  std::wstring best_version;
  std::wstring best;
  do {
    const std::wstring name = data.cFileName;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..")
      continue;
    const std::wstring store = demo::JoinPath(demo::JoinPath(here, name), L"NimbrelStore.exe");
    if (demo::IsFile(store) && (best.empty() || VersionLess(best_version, name))) {
      best_version = name;
      best = store;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return best;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring url = argc > 1 && argv[1][0] != L'-' && argv[1][0] != L'\0'
                               ? std::wstring(argv[1])
                               : std::wstring(kDefaultUrl);
  const std::wstring store = FindStore(demo::ModuleDir());
  if (store.empty()) {
    demo::PrintError(L"NimbrelLauncher.exe: no NimbrelStore.exe under " + demo::ModuleDir());
    return ERROR_FILE_NOT_FOUND;
  }
  // The URL comes from whoever opened it: quoted as one argument, so it can never become an
  // option of the store.
  std::wstring line =
      demo::QuoteArgument(store) + L" --pseudo-protocol " + demo::QuoteArgument(url);
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  const std::wstring dir = store.substr(0, store.find_last_of(L'\\'));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(store.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.c_str(), &si, &pi)) {
    const DWORD e = GetLastError();
    demo::PrintError(L"NimbrelLauncher.exe: cannot start " + store + L": " + demo::ErrorText(e));
    return demo::ExitCodeOf(e);
  }
  // A launcher hands over and ends; the store runs on its own.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
