/*
 * Gives the leaf controls their behaviour: sizing to text, answering clicks and keys, editing
 * UTF-8 text and painting by state. Layout attributes climb the class chain, with each
 * SetAttribute taking its own names and passing the rest to its base. A key on a button reaches
 * Activate, which sends "click" through the window; Option then adds its own change of state and
 * "selectchanged". The setters that alter a control's look call Invalidate, while the attribute
 * branches here just store values for the paint methods to read. In those paint methods a colour
 * with zero alpha counts as not set.
 */
#include "src/kits/dui/controls.h"

#include <algorithm>

#include "src/kits/dui/window.h"

namespace dui {

void Label::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "autocalcwidth") {
    auto_calc_width_ = ParseBool(value).value_or(false);
  } else {
    Control::SetAttribute(name, value);
  }
}

Size Label::EstimateSize(Size available) {
  Size sz{fixed_width(), fixed_height()};
  // A word-wrapped text keeps the width it is given; a single line can size itself.
  if (auto_calc_width_ && !text_style_.wordbreak) {
    // The measured width replaces any fixed width and is then capped: 50 pixels of text with 4 of
    // padding on each side asks for 58, or 40 if only 40 are available. A negative available width
    // counts as 0.
    sz.cx = MeasureText(GetText(), GetFontSpec()).cx + text_padding().left + text_padding().right;
    sz.cx = std::min(sz.cx, std::max(available.cx, 0));
  }
  // Left at 0, the height would mean "share the rest" to the layout, so a line height is filled
  // in.
  if (sz.cy == 0)
    sz.cy = FontLineHeight(GetFontSpec()) + 4;
  return sz;
}

Button::Button() {
  text_style_.align = HAlign::kCenter;
}

void Button::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") {
    normal_ = ParseImageRef(value);
  } else if (name == "hotimage") {
    hot_ = ParseImageRef(value);
  } else if (name == "pushedimage") {
    pushed_ = ParseImageRef(value);
  } else if (name == "disabledimage") {
    disabled_ = ParseImageRef(value);
  } else if (name == "focusedimage") {
    focused_ = ParseImageRef(value);
  } else if (name == "foreimage") {
    fore_ = ParseImageRef(value);
  } else if (name == "hottextcolor") {
    // A colour that does not parse becomes 0, and its zero alpha makes PaintText keep the ordinary
    // text colour.
    hot_text_color_ = ParseColor(value).value_or(0);
  } else if (name == "pushedtextcolor") {
    pushed_text_color_ = ParseColor(value).value_or(0);
  } else if (name == "hotbkcolor") {
    hot_bk_color_ = ParseColor(value).value_or(0);
  } else {
    Label::SetAttribute(name, value);
  }
}

bool Button::Activate() {
  if (!Control::Activate())
    return false;
  if (window())
    window()->SendNotify(this, "click");
  return true;
}

bool Button::OnKey(Key key, uint32_t modifiers) {
  if ((key != Key::kReturn && key != Key::kSpace) || modifiers != 0)
    return false;
  // Activate is virtual, so an Option changes state from here too. Its result is dropped: the key
  // counts as handled even when the button is inactive, and so is not passed on to the window's
  // key hook.
  Activate();
  return true;
}

void Button::SetNormalImage(std::string_view image) {
  normal_ = ParseImageRef(image);
  Invalidate();
}

void Button::SetHotImage(std::string_view image) {
  hot_ = ParseImageRef(image);
  Invalidate();
}

void Button::SetPushedImage(std::string_view image) {
  pushed_ = ParseImageRef(image);
  Invalidate();
}

void Button::SetDisabledImage(std::string_view image) {
  disabled_ = ParseImageRef(image);
  Invalidate();
}

// Picks one state in the order disabled, pushed, hot. If that state's image is unset or fails to
// draw, control falls through to the normal image, so a skin may supply just that one. The fore
// image belongs to the fall-through path; a state image that draws replaces both.
void Button::PaintStatusImage(Painter& painter) {
  const uint32_t s = state();
  if (!IsEnabled()) {
    if (!disabled_.file.empty() && painter.DrawImage(disabled_, pos()))
      return;
  } else if (s & kStatePushed) {
    if (!pushed_.file.empty() && painter.DrawImage(pushed_, pos()))
      return;
  } else if (s & kStateHot) {
    // The top byte is alpha: 0xffe81123 >> 24 is 0xff and fills, the default 0 does not. The fill
    // comes first so that the image lands on top of it.
    if ((hot_bk_color_ >> 24) != 0)
      painter.FillRect(pos(), hot_bk_color_);
    if (!hot_.file.empty() && painter.DrawImage(hot_, pos()))
      return;
  }
  painter.DrawImage(normal_, pos());
  if (!fore_.file.empty())
    painter.DrawImage(fore_, pos());
}

void Button::PaintText(Painter& painter) {
  std::string text = GetText();
  if (text.empty())
    return;
  Color color = text_color();
  // Hot and pushed are separate bits, so both can be set. A pushed button with no pushed colour
  // then takes the hot colour, whereas its images never fall back from pushed to hot.
  if (IsEnabled() && (state() & kStatePushed) && (pushed_text_color_ >> 24)) {
    color = pushed_text_color_;
  } else if (IsEnabled() && (state() & kStateHot) && (hot_text_color_ >> 24)) {
    color = hot_text_color_;
  }
  painter.DrawText(text, TextRect(), GetFontSpec(), color, text_style_);
}

void Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") {
    selected_ = ParseBool(value).value_or(false);
  } else if (name == "group") {
    group_ = std::string(value);
  } else if (name == "selectedimage") {
    selected_image_ = ParseImageRef(value);
  } else if (name == "selectedhotimage") {
    selected_hot_ = ParseImageRef(value);
  } else if (name == "selectedtextcolor") {
    selected_text_color_ = ParseColor(value).value_or(0);
  } else {
    Button::SetAttribute(name, value);
  }
}

bool Option::Activate() {
  if (!Button::Activate())
    return false;
  // The click handler may have changed the state itself; a grouped option only turns on.
  Selected(group_.empty() ? !selected_ : true);
  return true;
}

void Option::Selected(bool selected, bool notify) {
  // Besides suppressing repeat notifications, this ends the recursion below: a peer that is
  // already off returns at once, and one being turned off skips the peer loop.
  if (selected_ == selected)
    return;
  // Stored before the peers are cleared, so their handlers already see the new choice. If A is on
  // and B gets selected, A's "selectchanged" goes out first, then B's.
  selected_ = selected;
  if (selected_ && !group_.empty() && parent()) {
    for (size_t i = 0; i < parent()->count(); ++i) {
      auto* peer = dynamic_cast<Option*>(parent()->child(i));
      if (peer && peer != this && peer->group_ == group_)
        peer->Selected(false, notify);
    }
  }
  Invalidate();
  if (notify && window())
    window()->SendNotify(this, "selectchanged");
}

void Option::SetSelectedImage(std::string_view image) {
  selected_image_ = ParseImageRef(image);
  Invalidate();
}

void Option::PaintStatusImage(Painter& painter) {
  // A selected image that draws hides all the button's state images, including disabled and
  // pushed, and the fore image. Without one, a selected option looks like a plain button.
  if (selected_) {
    if ((state() & kStateHot) && !selected_hot_.file.empty() &&
        painter.DrawImage(selected_hot_, pos())) {
      return;
    }
    if (!selected_image_.file.empty() && painter.DrawImage(selected_image_, pos()))
      return;
  }
  Button::PaintStatusImage(painter);
}

Edit::Edit() {
  // The product's edits hold paths: the end of a path says more than its middle.
  text_style_.path_ellipsis = true;
}

void Edit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "readonly") {
    read_only_ = ParseBool(value).value_or(false);
  } else if (name == "password") {
    password_ = ParseBool(value).value_or(false);
  } else if (name == "maxchar") {
    // The clamp must come before the cast, or a negative number would turn into a huge size_t. A
    // limit of 0 makes InsertText refuse all input.
    max_chars_ = static_cast<size_t>(std::max(ParseInt(value).value_or(255), 0));
  } else if (name == "nativebkcolor") {
    native_bk_color_ = ParseColor(value).value_or(0);
  } else if (name == "focusbordercolor") {
    focus_border_color_ = ParseColor(value).value_or(0);
  } else {
    Label::SetAttribute(name, value);
  }
}

bool Edit::OnKey(Key key, uint32_t modifiers) {
  // Shift is masked out, so Shift+Space still types a space. Shift+Control gives 3 & ~1 = 2, which
  // is non-zero, and the key is passed on.
  if (key != Key::kSpace || (modifiers & ~kModShift) != 0)
    return false;
  InsertText(" ");
  return true;
}

void Edit::OnMouseDown() {
  Control::OnMouseDown();
  if (IsEnabled() && window())
    window()->SetFocus(this);
}

void Edit::InsertText(std::string_view utf8) {
  if (read_only_ || !IsEnabled())
    return;
  std::string text = Control::GetText();
  size_t chars = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "a中" is 4 bytes
  // but 2 characters.
  for (char c : text)
    chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars >= max_chars_)
    return;
  SetText(text + std::string(utf8));
  if (window())
    window()->SendNotify(this, "textchanged");
}

void Edit::Backspace() {
  if (read_only_ || !IsEnabled())
    return;
  std::string text = Control::GetText();
  if (text.empty())
    return;
  // Steps back from the last byte to the lead byte of its character, so no partial UTF-8 sequence
  // stays behind. For "a中" (4 bytes) cut goes 3, 2, 1 and the resize leaves "a".
  size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  text.resize(cut);
  SetText(text);
  if (window())
    window()->SendNotify(this, "textchanged");
}

void Edit::PaintBackground(Painter& painter) {
  // Painted back to front: native colour, the common background over it, then the focus border on
  // top.
  if (native_bk_color_ >> 24)
    painter.FillRect(pos(), native_bk_color_);
  Control::PaintBackground(painter);
  if (window() && window()->focus() == this && (focus_border_color_ >> 24)) {
    painter.StrokeRect(pos(), 1, focus_border_color_);
  }
}

void Edit::PaintText(Painter& painter) {
  std::string text = GetText();
  if (password_) {
    // Masks a local copy with one asterisk per character, so the stored text stays intact and "a中"
    // shows as two.
    size_t chars = 0;
    for (char c : text)
      chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    text.assign(chars, '*');
  }
  if (text.empty())
    return;
  painter.DrawText(text, TextRect(), GetFontSpec(), text_color(), text_style_);
}

void Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") {
    min_ = ParseInt(value).value_or(0);
  } else if (name == "max") {
    max_ = ParseInt(value).value_or(100);
  } else if (name == "value") {
    value_ = ParseInt(value).value_or(0);
  } else if (name == "hor") {
    horizontal_ = ParseBool(value).value_or(true);
  } else if (name == "foreimage") {
    fore_ = ParseImageRef(value);
  } else {
    Label::SetAttribute(name, value);
  }
}

void Progress::SetValue(int value) {
  // std::clamp needs its low bound first, and nothing keeps min_ below max_, hence the min and
  // max. Set the range before the value: with the default 0 to 100, SetValue(150) stores 100, and
  // raising the maximum later does not bring 150 back.
  value = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
  if (value_ == value)
    return;
  value_ = value;
  Invalidate();
}

void Progress::SetMinValue(int v) {
  min_ = v;
  Invalidate();
}

void Progress::SetMaxValue(int v) {
  max_ = v;
  Invalidate();
}

void Progress::SetForeImage(std::string_view image) {
  fore_ = ParseImageRef(image);
  Invalidate();
}

void Progress::PaintStatusImage(Painter& painter) {
  if (max_ <= min_ || value_ <= min_)
    return;
  const Rect& rc = pos();
  // An attribute or a later range change can leave value_ above max_, so the fraction is capped at
  // 1. With range 0 to 100, value 25 and a width of 200, 50 pixels are revealed. A vertical bar
  // grows from the bottom.
  double frac = std::min(1.0, static_cast<double>(value_ - min_) / (max_ - min_));
  Rect part = rc;
  if (horizontal_) {
    part.right = rc.left + static_cast<int>(rc.width() * frac + 0.5);
  } else {
    part.top = rc.bottom - static_cast<int>(rc.height() * frac + 0.5);
  }
  // Rounding can leave nothing to show: value 1 of 100 on a 40 pixel bar gives int(0.4 + 0.5) = 0.
  if (part.empty())
    return;
  // The fore image spans the whole bar and is revealed up to the value, so a styled bar keeps
  // its look instead of being squeezed.
  int r = std::min(rc.height(), rc.width()) / 2;
  // Just the horizontal bar gets rounded clip corners, with half the shorter side as radius: 5 for
  // a 200 by 10 bar. The pop must follow, or the clip would stay in force for later drawing.
  painter.PushClip(part, horizontal_ ? r : 0, horizontal_ ? r : 0);
  painter.DrawImage(fore_, rc);
  painter.PopClip();
}

}  // namespace dui
