#pragma once
// What every installer window shares: the skin linked into the program and the name it shows.
#include <memory>
#include <string>

namespace dui {
class Skin;
}

namespace nimbrel {

// The skin package (resource ZIPRES/102), loaded once; nullptr when the program carries none.
std::shared_ptr<dui::Skin> InstallerSkin();
// The configured display name, "Pelivo" when it is empty.
std::string UiDisplayName();

}  // namespace nimbrel
