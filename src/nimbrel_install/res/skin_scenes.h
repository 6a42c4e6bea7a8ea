#pragma once
// The installer's cards as the skin tests draw them: each layout prepared the way the windows
// show it, and the committed picture it must look like.
#include <memory>

#include "src/kits/dui/skin.h"
#include "src/kits/dui/window.h"

namespace skin_testing {

struct Scene {
  const char* golden;
  const char* layout;
  void (*prepare)(dui::Window&);
};

extern const Scene kScenes[6];

std::shared_ptr<dui::Skin> BuiltInSkin();

}  // namespace skin_testing
