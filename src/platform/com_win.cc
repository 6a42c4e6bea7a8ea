#include <windows.h>

#include <objbase.h>

#include "src/platform/com.h"

namespace platform {

bool HasCom() {
  return true;
}

bool InitializeThreadCom() {
  return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void UninitializeThreadCom() {
  CoUninitialize();
}

}  // namespace platform
