#pragma once
// GDI+ for the Windows painter and PNG codec: the header in the order mingw-w64 needs, and the
// library started once per process.
#include "src/kits/dui/win32_names.h"  // windows.h first, with the kit's names undone

#include <objidl.h>

#include <algorithm>

// gdiplus.h calls min and max unqualified, and NOMINMAX took the macros away.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

namespace dui {

// Starts GDI+ the first time; it stays up until the process ends, because windows and caches
// that hold GDI+ objects outlive main's locals.
void EnsureGdiplus();

}  // namespace dui
