#pragma once
// Containers and DuiLib's box layout: fixed sizes first, the rest shared by the controls without
// a size, floating children placed by their pos.
#include <memory>
#include <vector>

#include "src/kits/dui/control.h"

namespace dui {

class Container : public Control {
 public:
  std::string_view GetClass() const override { return "Container"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  void SetWindow(Window* window, Container* parent) override;

  void Add(std::unique_ptr<Control> child);
  size_t count() const { return children_.size(); }
  Control* child(size_t i) const { return children_[i].get(); }
  const Rect& inset() const { return inset_; }

  void SetPos(const Rect& rc) override;
  Control* FindControlAt(Point pt) override;
  // First control of the subtree (this one included) with the name, depth first.
  Control* FindByName(std::string_view name);

 protected:
  void PaintChildren(Painter& painter) override;
  void PlaceFloat(Control* child);
  Rect ClientRect() const;
  void LayoutAlong(const Rect& rc, bool vertical);

  int child_padding_ = 0;

 private:
  std::vector<std::unique_ptr<Control>> children_;
  Rect inset_;
  bool mouse_child_ = true;
};

class VerticalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
  void SetPos(const Rect& rc) override;
};

class HorizontalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }
  void SetPos(const Rect& rc) override;
};

}  // namespace dui
