// Crashes in the way its first argument names, with the crash logger writing to the file of its
// second argument. The crash logger tests start it and read the file.
#include <windows.h>

#include <shellapi.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "src/nimbrel_install/src/boot/crash_logger.h"

namespace {

volatile int* volatile g_null = nullptr;
volatile bool g_stop_recursing = false;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[1024];
  frame[depth % sizeof(frame)] = static_cast<char>(depth);
  if (g_stop_recursing)
    return frame[0];
  return Recurse(depth + 1) + frame[depth % sizeof(frame)];
}

[[gnu::noinline]] void Throw() {
  throw std::runtime_error("crash logger test");
}

// The system's own end of an unhandled exception, without a debugger: the exception code
// becomes the exit code, whichever thread it came from.
LONG WINAPI EndProcess(EXCEPTION_POINTERS* info) {
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3)
    return 2;
  const std::wstring mode = argv[1];
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndProcess);
  nimbrel::InstallCrashLogger(argv[2]);
  if (mode == L"access-violation") {
    *g_null = 1;
  } else if (mode == L"uncaught-throw") {
    Throw();
  } else if (mode == L"caught-throw") {
    try {
      Throw();
    } catch (const std::exception&) {
      return 0;
    }
  } else if (mode == L"thread-overflow") {
    std::thread([] { Recurse(0); }).join();
  }
  return 1;
}
