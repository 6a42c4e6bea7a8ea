/*
 * Holds child controls and gives them their positions, and passes hit tests, name searches and
 * painting down the tree. A plain Container lays its children over each other in the client area,
 * while the vertical and horizontal layouts place them in a row through LayoutAlong. Setting a
 * position is what triggers the layout: each SetPos places the children, whose own SetPos does the
 * same one level deeper. Hidden children are skipped, and floating ones are placed by their own
 * rectangle.
 */
#include "src/kits/dui/container.h"

#include <algorithm>

namespace dui {

namespace {

int Clamp(int v, int lo, int hi) {
  // The lower bound is applied last, so it wins if the bounds cross: a minimum of 10 with a
  // maximum of 5 gives 10.
  return std::max(lo, std::min(v, hi));
}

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
  for (auto& c : children_)
    c->SetWindow(window, this);
}

void Container::Add(std::unique_ptr<Control> child) {
  // The child learns its window and parent before it joins the list; a container child passes the
  // window on to its own subtree.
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
  // Offsets count from the container's outer corner, so the inset does not shift floating
  // children.
  child->SetPos({rc.left + f.left, rc.top + f.top, rc.left + f.right, rc.top + f.bottom});
}

void Container::SetPos(const Rect& rc) {
  Control::SetPos(rc);
  Rect client = ClientRect();
  for (auto& c : children_) {
    if (!c->IsVisible())
      continue;
    if (c->IsFloat()) {
      PlaceFloat(c.get());
      continue;
    }
    const Rect& p = c->padding();
    // Children fill the client area less their padding; their fixed sizes play no part in this
    // layout.
    c->SetPos({client.left + p.left, client.top + p.top, client.right - p.right,
               client.bottom - p.bottom});
  }
}

Control* Container::FindControlAt(Point pt) {
  // A point outside the container ends the search, so the part of a child that sticks out cannot
  // be hit, just as PaintChildren clips it.
  if (!IsVisible() || !pos().Contains(pt))
    return nullptr;
  if (mouse_child_) {
    // Later children paint on top, so they are hit first.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      if (Control* hit = (*it)->FindControlAt(pt))
        return hit;
    }
  }
  // A container with the mouse disabled is not hit itself, but its children were still tried
  // above.
  return IsMouseEnabled() ? this : nullptr;
}

Control* Container::FindByName(std::string_view name) {
  if (this->name() == name)
    return this;
  for (auto& c : children_) {
    if (c->name() == name)
      return c.get();
    if (auto* sub = dynamic_cast<Container*>(c.get())) {
      if (Control* found = sub->FindByName(name))
        return found;
    }
  }
  return nullptr;
}

void Container::PaintChildren(Painter& painter) {
  painter.PushClip(pos());
  for (auto& c : children_) {
    if (c->IsVisible())
      c->Paint(painter);
  }
  painter.PopClip();
}

// DuiLib's box layout along one axis; the cross axis takes the child's fixed size or the whole
// client extent.
void Container::LayoutAlong(const Rect& rc, bool vertical) {
  // The qualified call only stores the rectangle. A virtual call would come back into LayoutAlong
  // without end.
  Control::SetPos(rc);
  const Rect client = ClientRect();
  const Size available{client.width(), client.height()};
  auto main = [vertical](const Size& sz) { return vertical ? sz.cy : sz.cx; };
  auto clamp_main = [vertical](Control* c, int v) {
    return vertical ? Clamp(v, c->min_height(), c->max_height())
                    : Clamp(v, c->min_width(), c->max_width());
  };
  auto clamp_cross = [vertical](Control* c, int v) {
    return vertical ? Clamp(v, c->min_width(), c->max_width())
                    : Clamp(v, c->min_height(), c->max_height());
  };
  auto main_before = [vertical](const Rect& p) { return vertical ? p.top : p.left; };
  auto main_after = [vertical](const Rect& p) { return vertical ? p.bottom : p.right; };
  auto cross_before = [vertical](const Rect& p) { return vertical ? p.left : p.top; };
  auto cross_after = [vertical](const Rect& p) { return vertical ? p.right : p.bottom; };
  const int main_extent = main(available);
  const int cross_extent = vertical ? available.cx : available.cy;

  AxisPlan plan;
  int placed = 0;
  for (size_t i = 0; i < count(); ++i) {
    Control* c = child(i);
    if (!c->IsVisible() || c->IsFloat())
      continue;
    const int size = main(c->EstimateSize(available));
    // An estimate of 0 along the main axis marks a child that shares the remaining space.
    if (size == 0) {
      ++plan.adjustables;
    } else {
      plan.fixed += clamp_main(c, size);
    }
    plan.fixed += main_before(c->padding()) + main_after(c->padding());
    ++placed;
  }
  // Gaps lie between children, so three placed children have two of them. Hidden and floating
  // children add none.
  plan.fixed += std::max(placed - 1, 0) * child_padding_;
  // For example, an extent of 100 with three sharers and nothing fixed gives 33 each and a
  // remainder of 1, so the sizes are 33, 33 and 34. If the fixed part already exceeds the extent,
  // sharers get 0.
  const int expand =
      plan.adjustables ? std::max(0, (main_extent - plan.fixed) / plan.adjustables) : 0;
  const int remainder =
      plan.adjustables ? std::max(0, main_extent - plan.fixed) - expand * plan.adjustables : 0;
  int at = vertical ? client.top : client.left;
  const int cross_origin = vertical ? client.left : client.top;
  int sharers_left = plan.adjustables;
  for (size_t i = 0; i < count(); ++i) {
    Control* c = child(i);
    if (!c->IsVisible())
      continue;
    if (c->IsFloat()) {
      PlaceFloat(c);
      continue;
    }
    const Rect& p = c->padding();
    int size = main(c->EstimateSize(available));
    // The countdown must visit the same sharers as the first pass, so that the last one receives
    // the remainder.
    if (size == 0)
      size = expand + (--sharers_left == 0 ? remainder : 0);
    // What a limit takes from or adds to a sharer is not redistributed, so the row can end short
    // of the client edge or run past it.
    size = clamp_main(c, size);
    int cross = vertical ? c->fixed_width() : c->fixed_height();
    // A cross size of 0 means filling the client extent less the padding.
    if (cross == 0)
      cross = cross_extent - cross_before(p) - cross_after(p);
    cross = clamp_cross(c, cross);
    const int m0 = at + main_before(p);
    const int c0 = cross_origin + cross_before(p);
    c->SetPos(vertical ? Rect{c0, m0, c0 + cross, m0 + size} : Rect{m0, c0, m0 + size, c0 + cross});
    // The next child starts after this one's trailing padding and the gap, so paddings of
    // neighbours add up.
    at += main_before(p) + size + main_after(p) + child_padding_;
  }
}

void VerticalLayout::SetPos(const Rect& rc) {
  LayoutAlong(rc, /*vertical=*/true);
}

void HorizontalLayout::SetPos(const Rect& rc) {
  LayoutAlong(rc, /*vertical=*/false);
}

}  // namespace dui
