/*
 * Text, push-button, toggle, edit and progress controls, layered so that each class adds just what
 * differs from its base. Label supplies the text sizing the others inherit, and Option extends
 * Button's click with a selected state. Layout attributes enter through SetAttribute, input
 * through Activate, OnKey and OnMouseDown, and the protected paint overrides turn the resulting
 * fields into pixels. Notifications go out through the window a control belongs to; without one,
 * state still changes but nothing is sent.
 */
#pragma once
// The leaf controls of the layouts.
#include "src/kits/dui/control.h"

namespace dui {

class Label : public Control {
 public:
  std::string_view GetClass() const override { return "Label"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  // Without a height a label is one text line high (plus 4), as DuiLib sizes it.
  Size EstimateSize(Size available) override;
  bool IsCaptionDraggable() const override { return true; }

 private:
  // Has no effect on word-wrapped text, which keeps its given width.
  bool auto_calc_width_ = false;
};

class Button : public Label {
 public:
  Button();
  std::string_view GetClass() const override { return "Button"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool Activate() override;
  bool IsTabStop() const override { return true; }
  // Enter and Space press the focused button (an option toggles).
  bool OnKey(Key key, uint32_t modifiers) override;
  bool IsCaptionDraggable() const override { return false; }

  void SetNormalImage(std::string_view image);
  void SetHotImage(std::string_view image);
  void SetPushedImage(std::string_view image);
  void SetDisabledImage(std::string_view image);
  const ImageRef& normal_image() const { return normal_; }
  const ImageRef& hot_image() const { return hot_; }
  const ImageRef& pushed_image() const { return pushed_; }

 protected:
  void PaintStatusImage(Painter& painter) override;
  void PaintText(Painter& painter) override;

 private:
  ImageRef normal_, hot_, pushed_, disabled_, focused_, fore_;
  // In these three colours, zero alpha means unset.
  Color hot_text_color_ = 0;
  Color pushed_text_color_ = 0;
  Color hot_bk_color_ = 0;
};

// A two-state button. Options with the same non-empty group under the same parent exclude each
// other, and clicking the selected one leaves it on. With no group, each click flips the state.
class Option : public Button {
 public:
  std::string_view GetClass() const override { return "Option"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  // Sends "click" first, then toggles and sends "selectchanged".
  bool Activate() override;

  bool IsSelected() const { return selected_; }
  // Changes the state; with notify a "selectchanged" notification follows.
  void Selected(bool selected, bool notify = true);
  void SetSelectedImage(std::string_view image);

 protected:
  void PaintStatusImage(Painter& painter) override;

 private:
  bool selected_ = false;
  std::string group_;
  ImageRef selected_image_, selected_hot_;
  Color selected_text_color_ = 0;
};

class Edit : public Label {
 public:
  Edit();
  std::string_view GetClass() const override { return "Edit"; }
  bool IsTabStop() const override { return true; }
  // Space is text here.
  bool OnKey(Key key, uint32_t modifiers) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  bool IsCaptionDraggable() const override { return false; }
  bool IsReadOnly() const { return read_only_; }
  // Blocks InsertText and Backspace; SetText from code does not check it.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  void OnMouseDown() override;
  // Typed text and Backspace from the window while this edit has the focus.
  void InsertText(std::string_view utf8);
  void Backspace();

 protected:
  void PaintBackground(Painter& painter) override;
  void PaintText(Painter& painter) override;

 private:
  bool read_only_ = false;
  bool password_ = false;
  // Counted in characters, not UTF-8 bytes.
  size_t max_chars_ = 255;
  Color native_bk_color_ = 0;
  Color focus_border_color_ = 0;
};

class Progress : public Label {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  void SetAttribute(std::string_view name, std::string_view value) override;
  int min() const { return min_; }
  int max() const { return max_; }
  int value() const { return value_; }
  // Clamps to the current range and repaints only when the stored value changes.
  void SetValue(int value);
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetForeImage(std::string_view image);

 protected:
  void PaintStatusImage(Painter& painter) override;

 private:
  int min_ = 0;
  int max_ = 100;
  // May lie outside the range, since the attribute and the range setters do not clamp it; painting
  // copes with that.
  int value_ = 0;
  // When false, the bar fills from the bottom up.
  bool horizontal_ = true;
  ImageRef fore_;
};

}  // namespace dui
