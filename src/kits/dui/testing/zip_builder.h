#pragma once
// Small skins for tests: a ZIP archive built in memory, and plain PNG pictures.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/kits/dui/geometry.h"

namespace dui {
class Skin;
}

namespace dui::testing {

std::vector<uint8_t> MakeZip(const std::map<std::string, std::string>& files);
// A w×h PNG filled with one colour (straight ARGB); without alpha, an RGB file.
std::string MakePng(int w, int h, Color color, bool alpha = true);
// A skin holding the files.
std::shared_ptr<Skin> MakeSkin(const std::map<std::string, std::string>& files);
// A layout file: <Window size=...> around the given body.
std::string WrapLayout(const std::string& window_attrs, const std::string& body);

}  // namespace dui::testing
