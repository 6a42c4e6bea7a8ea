// Mouse and keyboard routing of Window: hot tracking, capture while pressed, focus.
#include "src/kits/dui/window.h"

#include <algorithm>
#include <vector>

#include "src/kits/dui/container.h"
#include "src/kits/dui/controls.h"

namespace dui {

namespace {

// Routes mouse and key input to controls and keeps three non-owning pointers in step: the control
// under the pointer, the pressed one and the focused one. A move settles the layout before hit
// testing; a press captures the control it hits, later moves then concern only that control, and
// the release ends the capture before the control reacts. Keys go to the focused control, then to
// the key hook, and last to Tab traversal. The two Forget methods clear these pointers without
// calling the control.
Control* HitTest(Control* root, Point pt) {
  return root ? root->FindControlAt(pt) : nullptr;
}

// Shown with all its containers, and enabled.
bool Reachable(const Control* c) {
  // The enabled flag is read from the control alone, while visibility is checked all the way up,
  // so a control in a hidden container does not count.
  if (!c->IsEnabled() || c->pos().empty())
    return false;
  for (; c; c = c->parent()) {
    if (!c->IsVisible())
      return false;
  }
  return true;
}

// Depth first, each control before its children, which gives the Tab order. A hidden control ends
// the descent; a disabled one is only left out itself and its children are still visited.
void CollectTabStops(Control* c, std::vector<Control*>* out) {
  if (!c || !c->IsVisible())
    return;
  if (c->IsTabStop() && Reachable(c))
    out->push_back(c);
  if (auto* container = dynamic_cast<Container*>(c)) {
    for (size_t i = 0; i < container->count(); ++i)
      CollectTabStops(container->child(i), out);
  }
}

}  // namespace

void Window::InjectMouseMove(Point pt) {
  EnsureLayout();
  if (captured_) {
    // While pressed only the pressed control reacts, showing pushed inside and hot outside.
    bool inside = captured_->pos().Contains(pt);
    // During a press hover_ also records whether the control shows pushed, so the enter and leave
    // calls come once per crossing and not on every move.
    if (inside && hover_ != captured_) {
      hover_ = captured_;
      captured_->OnMouseEnter();
      captured_->OnMouseDown();
    } else if (!inside && hover_ == captured_) {
      hover_ = nullptr;
      captured_->OnMouseLeave();
    }
    return;
  }
  Control* hit = HitTest(root_.get(), pt);
  if (hit == hover_)
    return;
  if (hover_)
    hover_->OnMouseLeave();
  hover_ = hit;
  if (hover_)
    hover_->OnMouseEnter();
}

void Window::InjectMouseDown(Point pt) {
  InjectMouseMove(pt);
  Control* hit = HitTest(root_.get(), pt);
  if (!hit)
    return;
  // A press on empty space has already returned, so it keeps the focus. The pressed control is not
  // focused here; that is left to the control.
  if (focus_ && focus_ != hit)
    SetFocus(nullptr);
  captured_ = hit;
  hit->OnMouseDownAt(pt);
}

void Window::InjectMouseUp(Point pt) {
  Control* pressed = captured_;
  // Cleared first, or the InjectMouseMove below would take the captured branch and return without
  // finding the new hover control.
  captured_ = nullptr;
  if (!pressed)
    return;
  bool inside = pressed->pos().Contains(pt) && pressed->IsVisible();
  pressed->OnMouseUp(inside);  // may send "click"; handlers may change the tree
  if (!closed_ && root_) {
    // The pressed control may be gone after its handlers, so pressed is not used again. Forgetting
    // the hover makes the control now under the pointer get a fresh OnMouseEnter.
    hover_ = nullptr;
    InjectMouseMove(pt);
  }
}

void Window::InjectMouseLeave() {
  // Leaving the window does not end a press; the release decides whether it counts.
  if (captured_)
    return;
  if (hover_)
    hover_->OnMouseLeave();
  hover_ = nullptr;
}

void Window::InjectText(std::string_view utf8) {
  if (auto* edit = dynamic_cast<Edit*>(focus_))
    edit->InsertText(utf8);
}

void Window::InjectBackspace() {
  if (auto* edit = dynamic_cast<Edit*>(focus_))
    edit->Backspace();
}

void Window::InjectMouseWheel(Point pt, int delta) {
  EnsureLayout();
  for (Control* c = HitTest(root_.get(), pt); c; c = c->parent()) {
    if (c->OnMouseWheel(delta))
      return;
  }
}

bool Window::InjectKey(Key key, uint32_t modifiers) {
  EnsureLayout();
  if (focus_ && focus_->IsVisible() && focus_->IsEnabled() && focus_->OnKey(key, modifiers))
    return true;
  if (key_hook_) {
    KeyHook hook = key_hook_;  // the hook may replace itself
    if (hook(key, modifiers))
      return true;
  }
  // Tab counts only alone or with Shift; with another modifier it stays unhandled. Shift makes the
  // second test false, which means backwards.
  if (key == Key::kTab && (modifiers & ~kModShift) == 0)
    return MoveFocus((modifiers & kModShift) == 0);
  return false;
}

bool Window::MoveFocus(bool forward) {
  EnsureLayout();
  std::vector<Control*> stops;
  CollectTabStops(root_.get(), &stops);
  if (stops.empty())
    return false;
  auto it = std::find(stops.begin(), stops.end(), focus_);
  size_t next = 0;
  // Without a focus, or with one that is no longer a reachable stop, the walk starts at the first
  // stop, or at the last when going backwards.
  if (it == stops.end()) {
    next = forward ? 0 : stops.size() - 1;
  } else {
    const size_t at = static_cast<size_t>(it - stops.begin());
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: going
    // back from 0 of 3 gives (0 + 3 - 1) % 3 = 2.
    next = forward ? (at + 1) % stops.size() : (at + stops.size() - 1) % stops.size();
  }
  focus_visible_ = true;
  SetFocus(stops[next]);
  // SetFocus returns early when the only stop already has the focus, yet the focus may have just
  // become visible and needs drawing.
  Invalidate();
  return true;
}

void Window::SetFocus(Control* control) {
  if (focus_ == control)
    return;
  focus_ = control;
  Invalidate();
}

bool Window::IsInCaption(Point pt) const {
  // With caption 0,0,0,30 in a window 300 wide, the area runs from 0 to 300 across and 0 to 30
  // down. A control there blocks dragging unless it allows it.
  const Rect& c = attributes_.caption;
  // DuiLib's caption rectangle: left, top, right inset and height from the top.
  Rect area{c.left, c.top, size_.cx - c.right, c.bottom};
  if (!area.Contains(pt))
    return false;
  Control* hit = root_ ? root_->FindControlAt(pt) : nullptr;
  return !hit || hit->IsCaptionDraggable();
}

bool Window::ClickForTesting(Control* control) {
  EnsureLayout();
  if (!control || !control->IsVisible())
    return false;
  Point pt = control->pos().center();
  if (HitTest(root_.get(), pt) != control)
    return false;
  InjectMouseMove(pt);
  InjectMouseDown(pt);
  InjectMouseUp(pt);
  return true;
}

void Window::ForgetControl(Control* control) {
  if (hover_ == control)
    hover_ = nullptr;
  if (captured_ == control)
    captured_ = nullptr;
  if (focus_ == control)
    focus_ = nullptr;
  // Timers are keyed by the control's address, so entries left behind would name a control that is
  // gone.
  std::erase_if(timers_, [control](const auto& entry) { return entry.first.first == control; });
}

// Covers the control and everything below it, by walking up from the hover and pressed controls.
// Focus and timers stay as they are.
void Window::ForgetMouse(Control* control) {
  auto within = [control](Control* c) {
    for (; c; c = c->parent()) {
      if (c == control)
        return true;
    }
    return false;
  };
  if (within(hover_))
    hover_ = nullptr;
  if (within(captured_))
    captured_ = nullptr;
}

}  // namespace dui
