/*
 * Lays out a skin window once on an offscreen host, in the constructor, and then answers name
 * lookups with the middle of a control's rectangle. The prepare hook runs before the layout pass,
 * so the points reflect its changes.
 */
#include "src/kits/dui/testing/layout_points.h"

#include "src/kits/dui/window.h"

namespace dui::testing {

LayoutPoints::LayoutPoints(std::shared_ptr<Skin> skin,
                           const std::string& layout,
                           const std::function<void(Window&)>& prepare)
    : window_(std::make_unique<Window>(std::move(skin))) {
  if (!window_->Load(layout) || !window_->Create(nullptr, "layout", HostKind::kOffscreen))
    return;
  if (prepare)
    prepare(*window_);
  window_->EnsureLayout();
}

LayoutPoints::~LayoutPoints() = default;

Point LayoutPoints::Center(const std::string& name) const {
  const Control* c = window_->FindControl(name);
  if (!c)
    return {};
  const Rect& r = c->pos();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace dui::testing
