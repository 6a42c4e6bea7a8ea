#pragma once
// The skin's pictures, drawn with Cairo so they can be changed here and rebuilt.
#include <string>
#include <vector>

namespace skin {

struct Picture {
  std::string name;  // "img/close_btn_normal.png"
  std::string png;
};

std::vector<Picture> DrawAllPictures();
// The program's icon (resource ICON/101): the product mark on a size×size square.
std::string DrawProductIcon(int size);

}  // namespace skin
