// Prints what the Windows shell reads from a .lnk file: "target|arguments|working folder", in
// UTF-8. The end-to-end scenarios ask it whether the installer's shortcuts resolve.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
  // The length -1 makes the count include the terminating zero: "abc" gives n = 4 and a string of
  // 3. A failed conversion gives 0 and so an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: shell_link_probe FILE.lnk\n", stderr);
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return 3;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  // Stays 1 unless a target was read; 2 means wrong usage and 3 that COM did not start.
  int rc = 1;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(argv[1], STGM_READ))) {
    wchar_t target[MAX_PATH] = {};
    wchar_t args[1024] = {};
    wchar_t folder[MAX_PATH] = {};
    // GetPath can succeed without giving a path, so an empty target counts as failure too.
    if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) && target[0]) {
      // Both are optional: the buffers start zeroed, so a link without them prints as
      // "C:\a.exe||".
      link->GetArguments(args, 1024);
      link->GetWorkingDirectory(folder, MAX_PATH);
      std::printf("%s|%s|%s\n", Utf8(target).c_str(), Utf8(args).c_str(), Utf8(folder).c_str());
      rc = 0;
    }
  }
  // Null if the chain above stopped early. Both interfaces must be released before CoUninitialize.
  if (file)
    file->Release();
  if (link)
    link->Release();
  CoUninitialize();
  return rc;
}
