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

}  // namespace skin
