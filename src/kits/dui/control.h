#pragma once
// Base of every control: identity, box-layout inputs, state, background, text and mouse state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/kits/dui/attributes.h"
#include "src/kits/dui/geometry.h"
#include "src/kits/dui/painter.h"

namespace dui {

class Container;
class Window;

// Keys a dialog navigates with (mapped from X keysyms by the host).
enum class Key { kUp, kDown, kLeft, kRight, kReturn, kEscape, kTab, kSpace };

// Modifier bits that come with a key.
enum KeyModifier : uint32_t {
  kModShift = 1,
  kModControl = 2,
  kModAlt = 4,
};

// Mouse state bits.
enum ControlState : uint32_t {
  kStateHot = 1,
  kStatePushed = 2,
  kStateFocused = 4,
};

class Control {
 public:
  Control() = default;
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The class name as the layouts spell it ("Button").
  virtual std::string_view GetClass() const { return "Control"; }
  // Applies one layout attribute; unknown names are ignored (as DuiLib does).
  virtual void SetAttribute(std::string_view name, std::string_view value);

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  Container* parent() const { return parent_; }
  Window* window() const { return window_; }
  virtual void SetWindow(Window* window, Container* parent);

  // Layout.
  const Rect& pos() const { return pos_; }
  virtual void SetPos(const Rect& rc);
  // Size wanted along the layout axis; 0 in a dimension means "share the rest".
  virtual Size EstimateSize(Size available);
  bool IsFloat() const { return float_; }
  // Float placement relative to the parent's top-left.
  Rect FloatRect() const;
  const Rect& padding() const { return padding_; }
  void SetPadding(const Rect& padding);
  int fixed_width() const { return fixed_.cx; }
  int fixed_height() const { return fixed_.cy; }
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  int min_width() const { return min_.cx; }
  int min_height() const { return min_.cy; }
  int max_width() const { return max_.cx; }
  int max_height() const { return max_.cy; }

  // State.
  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return mouse_; }
  void SetMouseEnabled(bool enabled) { mouse_ = enabled; }
  uint32_t state() const { return state_; }

  // Text. With resourcetext the window's text query may replace the text when it is shown.
  virtual std::string GetText() const;
  virtual void SetText(std::string text);
  bool IsResourceText() const { return resource_text_; }
  Color text_color() const { return text_color_; }
  void SetTextColor(Color color);
  int font() const { return font_; }
  void SetFont(int index);
  const Rect& text_padding() const { return text_padding_; }
  void SetTextPadding(const Rect& padding);
  const TextStyle& text_style() const { return text_style_; }

  // Appearance.
  const ImageRef& bk_image() const { return bk_image_; }
  void SetBkImage(std::string_view image);
  void SetBkColor(Color color);
  const std::string& user_data() const { return user_data_; }

  // Painting, in window coordinates; clipped to the control.
  void Paint(Painter& painter);
  // Deepest visible, mouse-enabled control under the point (this one or a child).
  virtual Control* FindControlAt(Point pt);

  // Mouse input from the window. Activate sends "click" and returns false when inactive.
  virtual void OnMouseEnter();
  virtual void OnMouseLeave();
  virtual void OnMouseDown();
  // A press at a point (window coordinates); controls that care where they are hit override it.
  virtual void OnMouseDownAt(Point pt);
  virtual void OnMouseUp(bool inside);
  // Wheel notches (positive: away from the user, i.e. up). False passes it to the parent.
  virtual bool OnMouseWheel(int delta);
  // A navigation key while this control has the focus. False passes it to the window's key hook.
  virtual bool OnKey(Key key, uint32_t modifiers);
  virtual bool Activate();
  // Whether Tab stops here (buttons, options, edits): the window's keyboard order.
  virtual bool IsTabStop() const { return false; }
  // Whether a press here starts dragging the window inside the caption area.
  virtual bool IsCaptionDraggable() const { return true; }

  // Timers of this control (notifications "timer" with the id).
  bool SetTimer(uint32_t id, uint32_t interval_ms);
  bool KillTimer(uint32_t id);

  void Invalidate();
  // Marks the window's layout stale (size, padding or visibility changed).
  void NeedUpdate();

 protected:
  virtual void PaintBackground(Painter& painter);
  virtual void PaintStatusImage(Painter& painter);
  virtual void PaintText(Painter& painter);
  virtual void PaintChildren(Painter& painter);
  void PaintBorder(Painter& painter);
  void SetState(uint32_t state);
  const FontSpec& GetFontSpec() const;
  Rect TextRect() const;

  TextStyle text_style_;

 private:
  std::string name_;
  Container* parent_ = nullptr;
  Window* window_ = nullptr;
  Rect pos_;
  Point float_xy_;
  bool float_ = false;
  Rect padding_;
  Size fixed_;
  Size min_;
  Size max_{9999, 9999};
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_ = true;
  uint32_t state_ = 0;
  std::string text_;
  bool resource_text_ = false;
  Color text_color_ = 0xFF000000;
  std::optional<Color> disabled_text_color_;
  int font_ = -1;
  Rect text_padding_;
  ImageRef bk_image_;
  Color bk_color_ = 0;
  Color border_color_ = 0;
  int border_size_ = 0;
  Size border_round_;
  std::string user_data_;
};

}  // namespace dui
