/*
 * Loads the skin the installer windows share, once even when several threads ask first, and picks
 * the name they show.
 */
#include "src/nimbrel_install/src/wrapper/installer_skin.h"

#include <mutex>

#include "src/kits/dui/skin.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

namespace nimbrel {

std::shared_ptr<dui::Skin> InstallerSkin() {
  static std::once_flag once;
  static std::shared_ptr<dui::Skin> skin;
  // A null result is kept too; later calls do not retry.
  std::call_once(once, [] { skin = dui::Skin::FromResource("ZIPRES", 102); });
  return skin;
}

std::string UiDisplayName() {
  std::string name = Config().display_name.get();
  return name.empty() ? "Pelivo" : name;
}

}  // namespace nimbrel
