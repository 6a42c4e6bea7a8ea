// Nimbrel.exe, the demo engine front: prints what it was asked to do.
#include <windows.h>

#include <string>

#include "tools/demo_product/win/demo_common.h"

int wmain(int argc, wchar_t** argv) {
  std::wstring line = L"Nimbrel demo engine:";
  for (int i = 1; i < argc; ++i)
    line += std::wstring(L" ") + argv[i];
  demo::PrintOut(line);
  return 0;
}
