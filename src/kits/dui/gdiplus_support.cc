/*
 * Starts GDI+ on the first call, even when several threads call at once.
 */
#include "src/kits/dui/gdiplus_support.h"

#include <mutex>

namespace dui {

void EnsureGdiplus() {
  static std::once_flag once;
  std::call_once(once, [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
  });
}

}  // namespace dui
