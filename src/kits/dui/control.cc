/*
 * Implements the base control: its attributes, position, painting, mouse state and text. Layout
 * files set fields through SetAttribute, while running code uses the setters, which also ask the
 * window for a repaint or a new layout. Mouse events change the state bits and a completed click
 * ends in Activate. Requests to the window are skipped while the control is not attached to one,
 * so a control can be set up before it joins a tree.
 */
#include "src/kits/dui/control.h"

#include <algorithm>

#include "src/kits/dui/window.h"

namespace dui {

namespace {

HAlign ParseAlign(std::string_view v) {
  if (v == "center" || v == "centre")
    return HAlign::kCenter;
  if (v == "right")
    return HAlign::kRight;
  return HAlign::kLeft;
}

VAlign ParseVAlign(std::string_view v) {
  if (v == "top")
    return VAlign::kTop;
  if (v == "bottom")
    return VAlign::kBottom;
  return VAlign::kCenter;
}

}  // namespace

Control::~Control() {
  // The window pointer is used here, so an attached control must be destroyed while its window
  // still exists.
  if (window_)
    window_->ForgetControl(this);
}

void Control::SetWindow(Window* window, Container* parent) {
  window_ = window;
  parent_ = parent;
}

// Fields are set without requesting a repaint or a layout, so a caller that changes a live control
// must do that itself. Names not listed here are ignored.
void Control::SetAttribute(std::string_view name, std::string_view value) {
  auto rect = [&] { return ParseRect(value).value_or(Rect{}); };
  auto flag = [&](bool fallback) { return ParseBool(value).value_or(fallback); };
  if (name == "name") {
    name_ = std::string(value);
  } else if (name == "pos") {
    Rect rc = rect();
    // One value sets both the offset and the fixed size: "10,20,110,50" gives the offset 10,20 and
    // the size 100 by 30. FloatRect puts them together again.
    float_xy_ = {rc.left, rc.top};
    fixed_ = {rc.width(), rc.height()};
  } else if (name == "float") {
    float_ = flag(false);
  } else if (name == "padding") {
    padding_ = rect();
  } else if (name == "width") {
    fixed_.cx = ParseInt(value).value_or(0);
  } else if (name == "height") {
    fixed_.cy = ParseInt(value).value_or(0);
  } else if (name == "minwidth") {
    min_.cx = ParseInt(value).value_or(0);
  } else if (name == "minheight") {
    min_.cy = ParseInt(value).value_or(0);
  } else if (name == "maxwidth") {
    max_.cx = ParseInt(value).value_or(9999);
  } else if (name == "maxheight") {
    max_.cy = ParseInt(value).value_or(9999);
  } else if (name == "visible") {
    visible_ = flag(true);
  } else if (name == "enabled") {
    enabled_ = flag(true);
  } else if (name == "mouse") {
    mouse_ = flag(true);
  } else if (name == "text") {
    text_ = std::string(value);
  } else if (name == "resourcetext") {
    resource_text_ = flag(false);
  } else if (name == "textcolor") {
    // An unreadable colour keeps the current one here; for the disabled colour below it clears the
    // override, and PaintText then uses the normal colour.
    text_color_ = ParseColor(value).value_or(text_color_);
  } else if (name == "disabledtextcolor") {
    disabled_text_color_ = ParseColor(value);
  } else if (name == "font") {
    font_ = ParseInt(value).value_or(-1);
  } else if (name == "align") {
    text_style_.align = ParseAlign(value);
  } else if (name == "valign") {
    text_style_.valign = ParseVAlign(value);
  } else if (name == "wordbreak") {
    text_style_.wordbreak = flag(false);
  } else if (name == "endellipsis") {
    text_style_.end_ellipsis = flag(false);
  } else if (name == "textpadding") {
    text_padding_ = rect();
  } else if (name == "bkimage") {
    bk_image_ = ParseImageRef(value);
  } else if (name == "bkcolor") {
    bk_color_ = ParseColor(value).value_or(0);
  } else if (name == "bordercolor") {
    border_color_ = ParseColor(value).value_or(0);
  } else if (name == "bordersize") {
    border_size_ = ParseInt(value).value_or(0);
  } else if (name == "borderround") {
    if (auto sz = ParseSize(value))
      border_round_ = *sz;
  } else if (name == "userdata") {
    user_data_ = std::string(value);
  }
}

void Control::SetPos(const Rect& rc) {
  pos_ = rc;
  // An inverted rectangle collapses to zero size at its left or top edge. This happens when
  // paddings are larger than the space: left 10 and right 4 become 10 and 10.
  if (pos_.right < pos_.left)
    pos_.right = pos_.left;
  if (pos_.bottom < pos_.top)
    pos_.bottom = pos_.top;
}

Size Control::EstimateSize(Size) {
  // The available size is ignored. A 0 on the main axis tells the box layout that this control
  // shares the leftover space.
  return fixed_;
}

Rect Control::FloatRect() const {
  return {float_xy_.x, float_xy_.y, float_xy_.x + fixed_.cx, float_xy_.y + fixed_.cy};
}

void Control::SetPadding(const Rect& padding) {
  padding_ = padding;
  NeedUpdate();
}

void Control::SetFixedWidth(int cx) {
  // Negative widths become 0, which the box layouts treat as no fixed size.
  fixed_.cx = std::max(cx, 0);
  NeedUpdate();
}

void Control::SetFixedHeight(int cy) {
  fixed_.cy = std::max(cy, 0);
  NeedUpdate();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible)
    return;
  visible_ = visible;
  // A hidden control can no longer be hit, so the window is told to let go of it as mouse target
  // before the new layout.
  if (!visible && window_)
    window_->ForgetMouse(this);
  NeedUpdate();
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled)
    return;
  enabled_ = enabled;
  // Drops the hot and pushed bits, so a control disabled during a press does not activate on
  // release or look pressed once enabled again.
  if (!enabled)
    state_ = 0;
  Invalidate();
}

std::string Control::GetText() const {
  if (resource_text_ && window_) {
    // Without an answer from the window the control's own text is used.
    if (auto text = window_->QueryControlText(*this))
      return *text;
  }
  return text_;
}

void Control::SetText(std::string text) {
  text_ = std::move(text);
  Invalidate();
}

void Control::SetTextColor(Color color) {
  text_color_ = color;
  Invalidate();
}

void Control::SetFont(int index) {
  font_ = index;
  Invalidate();
}

void Control::SetTextPadding(const Rect& padding) {
  text_padding_ = padding;
  Invalidate();
}

void Control::SetBkImage(std::string_view image) {
  bk_image_ = ParseImageRef(image);
  Invalidate();
}

void Control::SetBkColor(Color color) {
  bk_color_ = color;
  Invalidate();
}

void Control::Paint(Painter& painter) {
  if (!visible_ || pos_.empty())
    return;
  // The order decides what covers what: text lies over the images, and the border and focus
  // rectangle over the text. All of it is clipped to the rounded corners.
  painter.PushClip(pos_, border_round_.cx, border_round_.cy);
  PaintBackground(painter);
  PaintStatusImage(painter);
  PaintText(painter);
  PaintBorder(painter);
  // The focus shows once the keyboard is in use, as on Windows.
  if (window_ && window_->focus() == this && window_->focus_visible())
    painter.DrawFocusRect(pos_);
  painter.PopClip();
  // Children come after PopClip, so the rounded corners of this control do not cut them; a
  // Container sets its own rectangular clip.
  PaintChildren(painter);
}

void Control::PaintBackground(Painter& painter) {
  // The top byte is the alpha, so a colour with zero alpha skips the fill.
  if (bk_color_ >> 24)
    painter.FillRect(pos_, bk_color_);
  painter.DrawImage(bk_image_, pos_);
}

void Control::PaintStatusImage(Painter&) {}

void Control::PaintText(Painter& painter) {
  std::string text = GetText();
  if (text.empty())
    return;
  Color color = text_color_;
  if (!enabled_ && disabled_text_color_)
    color = *disabled_text_color_;
  painter.DrawText(text, TextRect(), GetFontSpec(), color, text_style_);
}

void Control::PaintChildren(Painter&) {}

void Control::PaintBorder(Painter& painter) {
  if (border_size_ > 0 && (border_color_ >> 24)) {
    painter.StrokeRect(pos_, border_size_, border_color_);
  }
}

Rect Control::TextRect() const {
  return {pos_.left + text_padding_.left, pos_.top + text_padding_.top,
          pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
}

const FontSpec& Control::GetFontSpec() const {
  // The function returns a reference, so the fallback has to be static to outlive the call.
  static const FontSpec kDefault;
  return window_ ? window_->GetFont(font_) : kDefault;
}

Control* Control::FindControlAt(Point pt) {
  if (!visible_ || !mouse_ || !pos_.Contains(pt))
    return nullptr;
  return this;
}

void Control::SetState(uint32_t state) {
  // Repeated events with an unchanged state cause no repaint.
  if (state_ == state)
    return;
  state_ = state;
  Invalidate();
}

void Control::OnMouseEnter() {
  if (enabled_)
    SetState(state_ | kStateHot);
}

void Control::OnMouseLeave() {
  // This does not depend on enabled_, so leaving clears the bits in either case.
  SetState(state_ & ~(kStateHot | kStatePushed));
}

void Control::OnMouseDown() {
  if (enabled_)
    SetState(state_ | kStatePushed);
}

void Control::OnMouseDownAt(Point) {
  OnMouseDown();
}

bool Control::OnMouseWheel(int) {
  return false;
}

bool Control::OnKey(Key, uint32_t) {
  return false;
}

void Control::OnMouseUp(bool inside) {
  // Read before SetState clears the bit. Activation needs both a press on this control and a
  // release inside it, so dragging in from elsewhere or releasing outside does nothing.
  bool was_pushed = state_ & kStatePushed;
  SetState(inside ? (state_ & ~kStatePushed) : 0);
  if (inside && was_pushed && enabled_)
    Activate();
}

bool Control::Activate() {
  // The base version performs no action and just reports whether the control may be activated.
  return visible_ && enabled_;
}

bool Control::SetTimer(uint32_t id, uint32_t interval_ms) {
  // Without a window no timer can be set, and the result is false.
  return window_ && window_->SetTimer(this, id, interval_ms);
}

bool Control::KillTimer(uint32_t id) {
  return window_ && window_->KillTimer(this, id);
}

void Control::Invalidate() {
  if (window_)
    window_->Invalidate();
}

void Control::NeedUpdate() {
  if (window_)
    window_->NeedLayout();
}

}  // namespace dui
