#include "src/kits/dui/host.h"

#include "src/kits/dui/offscreen_host.h"
#include "src/kits/dui/x11_host.h"

namespace dui {

std::unique_ptr<Host> CreateHost(HostKind kind, Window* window) {
  if (kind == HostKind::kOffscreen)
    return std::make_unique<OffscreenHost>();
  if (kind == HostKind::kX11 || X11Host::DisplayAvailable()) {
    return std::make_unique<X11Host>(window);
  }
  return std::make_unique<OffscreenHost>();
}

}  // namespace dui
