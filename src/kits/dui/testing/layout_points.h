#pragma once
// Where a person would click in a window of a skin: the layout is done offscreen exactly as the
// program does it, so a driver in another process can aim real input at named controls.
#include <functional>
#include <memory>
#include <string>

#include "src/kits/dui/geometry.h"

namespace dui {
class Skin;
class Window;
}  // namespace dui

namespace dui::testing {

class LayoutPoints {
 public:
  // prepare may change the offscreen window (size, visible cards) before the layout is read.
  LayoutPoints(std::shared_ptr<Skin> skin,
               const std::string& layout,
               const std::function<void(Window&)>& prepare = nullptr);
  ~LayoutPoints();
  LayoutPoints(const LayoutPoints&) = delete;
  LayoutPoints& operator=(const LayoutPoints&) = delete;

  // The control's centre in window coordinates; (0,0) when it is not in the layout.
  Point Center(const std::string& name) const;

 private:
  std::unique_ptr<Window> window_;
};

}  // namespace dui::testing
