// Layout XML of a skin package.
#include "fuzz/fuzz_target.h"
#include "src/kits/dui/builder.h"
#include "src/kits/dui/window.h"

FUZZ_TARGET(skin_layout) {
  dui::WindowAttributes attrs;
  std::string error;
  (void)dui::BuildLayout(fuzz::AsText(data, size), attrs, &error);
  return 0;
}
