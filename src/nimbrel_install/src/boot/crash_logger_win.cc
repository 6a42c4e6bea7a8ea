// On Windows: a vectored exception handler sees every exception of every thread first-chance, so
// it writes the line and lets the search go on; a std::terminate (an uncaught throw) adds its own
// line, as the abort that follows it does on Linux. The line goes straight to the file: a crash
// ends the process before the logger's writer thread could write a queued line.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>

#include "src/nimbrel_install/src/boot/crash_logger.h"
#include "src/nimbrel_install/src/boot/crash_logger_internal.h"

namespace nimbrel {

namespace {

// Room the system keeps for the handler when a thread overflows its stack.
constexpr ULONG kStackGuarantee = 64 * 1024;

std::atomic<HANDLE> g_file{INVALID_HANDLE_VALUE};
std::atomic<bool> g_thread_stacks{false};
std::terminate_handler g_previous_terminate = nullptr;

void WriteCrashLine(unsigned long code, uint64_t address) {
  HANDLE file = g_file.load();
  if (file == INVALID_HANDLE_VALUE)
    return;
  SYSTEMTIME t{};
  GetLocalTime(&t);
  internal::CrashLineFields f;
  f.month = t.wMonth;
  f.day = t.wDay;
  f.hour = t.wHour;
  f.minute = t.wMinute;
  f.second = t.wSecond;
  f.millisecond = t.wMilliseconds;
  f.pid = GetCurrentProcessId();
  f.tid = GetCurrentThreadId();
  f.code = code;
  f.address = address;
  char buf[256];
  const size_t len = internal::FormatCrashLine(f, buf, sizeof(buf));
  DWORD written = 0;
  WriteFile(file, buf, static_cast<DWORD>(len), &written, nullptr);
}

LONG CALLBACK ExceptionHandler(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  if (record) {
    WriteCrashLine(record->ExceptionCode, reinterpret_cast<uint64_t>(record->ExceptionAddress));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

[[noreturn]] void OnTerminate() {
  WriteCrashLine(kFatalAppExitCode, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
  if (g_previous_terminate)
    g_previous_terminate();
  std::abort();
}

void GuaranteeStack() {
  ULONG size = kStackGuarantee;
  SetThreadStackGuarantee(&size);
}

// Every thread start passes here (the loader's thread-attach callbacks), so that threads of every
// library get room to report their own stack overflow.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && g_thread_stacks.load())
    GuaranteeStack();
}

}  // namespace

void InstallCrashLogger(const std::filesystem::path& log_file) {
  // Appends only, shared with the logger's own stream; not inherited by children.
  HANDLE file = CreateFileW(log_file.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    HANDLE old = g_file.exchange(file);
    if (old != INVALID_HANDLE_VALUE)
      CloseHandle(old);
  }
  GuaranteeStack();
  static const bool registered = [] {
    g_thread_stacks.store(true);
    // After any handler that asked to be first.
    AddVectoredExceptionHandler(0, ExceptionHandler);
    g_previous_terminate = std::set_terminate(OnTerminate);
    return true;
  }();
  (void)registered;
}

}  // namespace nimbrel

// Between the C runtime's own thread-attach callbacks (.CRT$XLA ... .CRT$XLZ).
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK nimbrel_crash_logger_thread_callback = nimbrel::OnThreadEvent;
