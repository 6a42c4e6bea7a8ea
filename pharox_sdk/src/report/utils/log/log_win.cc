#include <windows.h>

#include "pharox_sdk/src/report/utils/log/log_internal.h"

namespace pharox {

LogClockTime LocalLogClockTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace pharox
