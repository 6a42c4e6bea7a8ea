#include "src/nimbrel_install/src/boot/crash_logger.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <typeinfo>

#include "src/common/base/logger.h"
#include "src/nimbrel_install/src/boot/crash_logger_internal.h"

namespace nimbrel {

namespace {

std::atomic<int> g_fd{-1};
std::atomic<bool> g_throw_hook{false};
std::atomic<bool> g_thread_stacks{false};
constexpr size_t kAltStackSize = 64 * 1024;  // room to report a stack overflow
long g_utc_offset = 0;  // seconds, taken at registration: localtime is not signal-safe
pid_t g_pid = 0;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// Days since the epoch -> month and day (proleptic Gregorian), without any library call.
void CivilFromDays(int64_t z, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
}

void WriteCrashLine(unsigned long code, uint64_t address) {
  int fd = g_fd.load();
  if (fd < 0)
    return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t secs = ts.tv_sec + g_utc_offset;
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &month, &day);
  internal::CrashLineFields f;
  f.month = month;
  f.day = day;
  f.hour = static_cast<unsigned>(rem / 3600);
  f.minute = static_cast<unsigned>(rem / 60 % 60);
  f.second = static_cast<unsigned>(rem % 60);
  f.millisecond = static_cast<unsigned>(ts.tv_nsec / 1000000);
  f.pid = static_cast<uint64_t>(g_pid);
  f.tid = static_cast<uint64_t>(syscall(SYS_gettid));
  f.code = code;
  f.address = address;
  char buf[256];
  const size_t len = internal::FormatCrashLine(f, buf, sizeof(buf));
  ssize_t ignored = write(fd, buf, len);
  (void)ignored;
}

unsigned long CodeOf(int sig, int si_code) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return kAccessViolationCode;
    case SIGILL:
      return kIllegalInstructionCode;
    case SIGFPE:
      return si_code == FPE_INTDIV ? kIntegerDivideByZeroCode : 0xC0000090;  // float invalid
    case SIGTRAP:
      return kBreakpointCode;
    default:
      return kFatalAppExitCode;
  }
}

void ExceptionHandler(int sig, siginfo_t* info, void* context) {
  uint64_t address = 0;
#if defined(__x86_64__)
  address = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  address = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  address = reinterpret_cast<uint64_t>(info->si_addr);
#endif
  WriteCrashLine(CodeOf(sig, info->si_code), address);
  // SA_RESETHAND restored the default action: a fault re-runs its instruction on return; a
  // signal that was sent is sent again, so normal handling goes on either way.
  if (info->si_code <= 0)
    raise(sig);
}

// A thread's own alternate signal stack: without one, a thread that overflows its stack has no
// room to run the handler and dies without a line. Freed when the thread ends.
class ThreadAltStack {
 public:
  ThreadAltStack() = default;
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;
  ~ThreadAltStack() {
    if (!memory_)
      return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, kAltStackSize);
  }

  void Install() {
    stack_t current{};
    // A stack set up by someone else (a sanitizer's runtime, say) serves as well.
    if (memory_ || (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)))
      return;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
      return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
      munmap(memory, kAltStackSize);
      return;
    }
    memory_ = memory;
  }

 private:
  void* memory_ = nullptr;
};

thread_local ThreadAltStack t_alt_stack;

struct ThreadStart {
  void* (*start)(void*);
  void* arg;
};

void* StartWithAltStack(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  t_alt_stack.Install();
  return start.start(start.arg);
}

}  // namespace

void InstallCrashLogger(const std::filesystem::path& log_file) {
  int fd = open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    int old = g_fd.exchange(fd);
    if (old >= 0)
      close(old);
  }
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  g_utc_offset = local.tm_gmtoff;
  g_pid = getpid();

  // This thread now, every thread started from here on when it starts (see pthread_create).
  t_alt_stack.Install();
  g_thread_stacks.store(true);

  struct sigaction sa {};
  sa.sa_sigaction = ExceptionHandler;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals)
    sigaction(sig, &sa, nullptr);
  g_throw_hook.store(true);
}

}  // namespace nimbrel

// Every thread start passes here, so that threads of every library (std::thread, libcurl's
// resolver, pools) get their alternate signal stack without each start site knowing about it.
extern "C" int pthread_create(pthread_t* thread,
                              const pthread_attr_t* attr,
                              void* (*start)(void*),
                              void* arg) noexcept {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // A sanitizer's interceptor comes first when there is one, so that it still sees the thread.
  static Real real = [] {
    void* f = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create");
    return reinterpret_cast<Real>(f ? f : dlsym(RTLD_NEXT, "pthread_create"));
  }();
  if (!nimbrel::g_thread_stacks.load())
    return real(thread, attr, start, arg);
  auto* wrapped = new (std::nothrow) nimbrel::ThreadStart{start, arg};
  if (!wrapped)
    return real(thread, attr, start, arg);
  const int rc = real(thread, attr, nimbrel::StartWithAltStack, wrapped);
  if (rc != 0)
    delete wrapped;
  return rc;
}

// Every C++ throw passes here first, like a first-chance exception reaching a vectored handler.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
  using Real = void (*)(void*, std::type_info*, void (*)(void*));
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_throw"));
  static thread_local bool in_hook = false;
  if (nimbrel::g_throw_hook.load() && !in_hook) {
    in_hook = true;
    base::Logger::Instance().WriteLine(
        "ExceptionHandler", fmt::format("Crash!!!, exception code: {}, exception address: {}",
                                        nimbrel::kCxxExceptionCode, __builtin_return_address(0)));
    in_hook = false;
  }
  real(object, type, destructor);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
