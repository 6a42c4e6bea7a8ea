// The Windows form: the runtime is linked statically, so the linker routes every call of
// __cxa_throw here (--wrap, set by the CMake target) instead of a dynamic lookup of the next one.
#include <cxxabi.h>

#include <typeinfo>

#include "src/common/base/testing/throw_counter.h"

namespace base::testing {

namespace {
// Per thread: threads left behind by other tests may throw while one is being counted.
thread_local int t_throws = 0;
}  // namespace

int ThrowsOnThisThread() {
  return t_throws;
}

}  // namespace base::testing

extern "C" [[noreturn]] void __real___cxa_throw(void* object,
                                                std::type_info* type,
                                                void (*destructor)(void*));

extern "C" [[noreturn]] void __wrap___cxa_throw(void* object,
                                                std::type_info* type,
                                                void (*destructor)(void*)) {
  ++base::testing::t_throws;
  __real___cxa_throw(object, type, destructor);
}
