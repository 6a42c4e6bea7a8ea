#include "src/kits/dui/host.h"

#include <atomic>

#include "src/kits/dui/offscreen_host.h"
#ifdef _WIN32
#include "src/kits/dui/win32_host.h"
#else
#include "src/kits/dui/x11_host.h"
#endif

namespace dui {

namespace {
std::atomic<int> g_offscreen_for_testing{0};
}  // namespace

ScopedOffscreenHostsForTesting::ScopedOffscreenHostsForTesting() {
  ++g_offscreen_for_testing;
}

ScopedOffscreenHostsForTesting::~ScopedOffscreenHostsForTesting() {
  --g_offscreen_for_testing;
}

std::unique_ptr<Host> CreateHost(HostKind kind, Window* window, const Host* owner) {
  const bool offscreen_auto = owner ? owner->IsOffscreen() : g_offscreen_for_testing.load() > 0;
  if (kind == HostKind::kOffscreen || (kind == HostKind::kAuto && offscreen_auto))
    return std::make_unique<OffscreenHost>();
    // A window nobody can see never stands in for one on the display: without a display the
    // window's creation fails and its caller says so.
#ifdef _WIN32
  return std::make_unique<Win32Host>(window);
#else
  return std::make_unique<X11Host>(window);
#endif
}

}  // namespace dui
