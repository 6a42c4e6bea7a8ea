#include "src/kits/dui/container.h"

#include <algorithm>

namespace dui {

namespace {

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// Sizes along one axis: children with a size keep it, the others share what remains, the last
// sharer takes the rounding remainder.
struct AxisPlan {
  int fixed = 0;
  int adjustables = 0;
};

}  // namespace

void Container::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    inset_ = ParseRect(value).value_or(Rect{});
  } else if (name == "childpadding") {
    child_padding_ = ParseInt(value).value_or(0);
  } else if (name == "mousechild") {
    mouse_child_ = ParseBool(value).value_or(true);
  } else {
    Control::SetAttribute(name, value);
  }
}

void Container::SetWindow(Window* window, Container* parent) {
  Control::SetWindow(window, parent);
  for (auto& c : children_) c->SetWindow(window, this);
}

void Container::Add(std::unique_ptr<Control> child) {
  child->SetWindow(window(), this);
  children_.push_back(std::move(child));
  NeedUpdate();
}

Rect Container::ClientRect() const {
  const Rect& rc = pos();
  return {rc.left + inset_.left, rc.top + inset_.top, rc.right - inset_.right,
          rc.bottom - inset_.bottom};
}

void Container::PlaceFloat(Control* child) {
  Rect f = child->FloatRect();
  const Rect& rc = pos();
  child->SetPos({rc.left + f.left, rc.top + f.top, rc.left + f.right, rc.top + f.bottom});
}

void Container::SetPos(const Rect& rc) {
  Control::SetPos(rc);
  Rect client = ClientRect();
  for (auto& c : children_) {
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      PlaceFloat(c.get());
      continue;
    }
    const Rect& p = c->padding();
    c->SetPos({client.left + p.left, client.top + p.top, client.right - p.right,
               client.bottom - p.bottom});
  }
}

Control* Container::FindControlAt(Point pt) {
  if (!IsVisible() || !pos().Contains(pt)) return nullptr;
  if (mouse_child_) {
    // Later children paint on top, so they are hit first.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      if (Control* hit = (*it)->FindControlAt(pt)) return hit;
    }
  }
  return IsMouseEnabled() ? this : nullptr;
}

Control* Container::FindByName(std::string_view name) {
  if (this->name() == name) return this;
  for (auto& c : children_) {
    if (c->name() == name) return c.get();
    if (auto* sub = dynamic_cast<Container*>(c.get())) {
      if (Control* found = sub->FindByName(name)) return found;
    }
  }
  return nullptr;
}

void Container::PaintChildren(Painter& painter) {
  painter.PushClip(pos());
  for (auto& c : children_) {
    if (c->IsVisible()) c->Paint(painter);
  }
  painter.PopClip();
}

void VerticalLayout::SetPos(const Rect& rc) {
  Control::SetPos(rc);
  Rect client = ClientRect();
  Size available{client.width(), client.height()};
  AxisPlan plan;
  int placed = 0;
  for (size_t i = 0; i < count(); ++i) {
    Control* c = child(i);
    if (!c->IsVisible() || c->IsFloat()) continue;
    Size sz = c->EstimateSize(available);
    if (sz.cy == 0) {
      ++plan.adjustables;
    } else {
      plan.fixed += Clamp(sz.cy, c->min_height(), c->max_height());
    }
    plan.fixed += c->padding().top + c->padding().bottom;
    ++placed;
  }
  plan.fixed += std::max(placed - 1, 0) * child_padding_;
  int expand = plan.adjustables ? std::max(0, (available.cy - plan.fixed) / plan.adjustables) : 0;
  int remainder = plan.adjustables ? std::max(0, available.cy - plan.fixed) - expand * plan.adjustables : 0;
  int y = client.top;
  int sharers_left = plan.adjustables;
  for (size_t i = 0; i < count(); ++i) {
    Control* c = child(i);
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      PlaceFloat(c);
      continue;
    }
    const Rect& p = c->padding();
    Size sz = c->EstimateSize(available);
    if (sz.cy == 0) {
      sz.cy = expand + (--sharers_left == 0 ? remainder : 0);
    }
    sz.cy = Clamp(sz.cy, c->min_height(), c->max_height());
    int cx = c->fixed_width();
    if (cx == 0) cx = available.cx - p.left - p.right;
    cx = Clamp(cx, c->min_width(), c->max_width());
    c->SetPos({client.left + p.left, y + p.top, client.left + p.left + cx, y + p.top + sz.cy});
    y += p.top + sz.cy + p.bottom + child_padding_;
  }
}

void HorizontalLayout::SetPos(const Rect& rc) {
  Control::SetPos(rc);
  Rect client = ClientRect();
  Size available{client.width(), client.height()};
  AxisPlan plan;
  int placed = 0;
  for (size_t i = 0; i < count(); ++i) {
    Control* c = child(i);
    if (!c->IsVisible() || c->IsFloat()) continue;
    Size sz = c->EstimateSize(available);
    if (sz.cx == 0) {
      ++plan.adjustables;
    } else {
      plan.fixed += Clamp(sz.cx, c->min_width(), c->max_width());
    }
    plan.fixed += c->padding().left + c->padding().right;
    ++placed;
  }
  plan.fixed += std::max(placed - 1, 0) * child_padding_;
  int expand = plan.adjustables ? std::max(0, (available.cx - plan.fixed) / plan.adjustables) : 0;
  int remainder = plan.adjustables ? std::max(0, available.cx - plan.fixed) - expand * plan.adjustables : 0;
  int x = client.left;
  int sharers_left = plan.adjustables;
  for (size_t i = 0; i < count(); ++i) {
    Control* c = child(i);
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      PlaceFloat(c);
      continue;
    }
    const Rect& p = c->padding();
    Size sz = c->EstimateSize(available);
    if (sz.cx == 0) {
      sz.cx = expand + (--sharers_left == 0 ? remainder : 0);
    }
    sz.cx = Clamp(sz.cx, c->min_width(), c->max_width());
    int cy = c->fixed_height();
    if (cy == 0) cy = available.cy - p.top - p.bottom;
    cy = Clamp(cy, c->min_height(), c->max_height());
    c->SetPos({x + p.left, client.top + p.top, x + p.left + sz.cx, client.top + p.top + cy});
    x += p.left + sz.cx + p.right + child_padding_;
  }
}

}  // namespace dui
