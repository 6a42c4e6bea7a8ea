#include "src/common/base/testing/throw_counter.h"

#include <dlfcn.h>

#include <cxxabi.h>

#include <typeinfo>

namespace base::testing {

namespace {
// Per thread: threads left behind by other tests may throw while one is being counted.
thread_local int t_throws = 0;
}  // namespace

int ThrowsOnThisThread() {
  return t_throws;
}

}  // namespace base::testing

namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
  using Real = void (*)(void*, std::type_info*, void (*)(void*));
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_throw"));
  ++base::testing::t_throws;
  real(object, type, destructor);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
