#pragma once
// A window built from a layout of a skin: the control tree, its hooks (notifications, close
// requests, posted messages), timers and the modal loop.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/kits/dui/bitmap.h"
#include "src/kits/dui/clock.h"
#include "src/kits/dui/container.h"
#include "src/kits/dui/controls.h"
#include "src/kits/dui/host.h"
#include "src/kits/dui/mailbox.h"
#include "src/kits/dui/win32_names.h"  // windows.h would rename PostMessage

namespace dui {

class Skin;

struct Notify {
  std::string type;  // "click", "timer", "selectchanged", "textchanged", "windowinit"
  Control* sender = nullptr;
  uint32_t timer_id = 0;
};

// Window attributes of the layout's <Window> element.
struct WindowAttributes {
  Size size;
  Rect caption;
  Size round_corner;
  Size min_info;
  Size max_info;
  bool bk_trans = false;
  bool show_shadow = false;
  int shadow_size = 0;
  Color shadow_color = 0;
  std::map<std::string, std::string, std::less<>> all;  // every attribute as written
};

class Window {
 public:
  using NotifyHook = std::function<void(const Notify&)>;
  // Returns false to swallow the close request.
  using CloseHook = std::function<bool(int result)>;
  using MessageHook = std::function<void(uint32_t id, std::any& payload)>;
  using TextQuery = std::function<std::optional<std::string>(const Control&)>;
  // A navigation key that the focused control left; true when handled.
  using KeyHook = std::function<bool(Key key, uint32_t modifiers)>;
  // Makes controls of classes the kit does not know (DuiLib's builder callback); nullptr for
  // names it does not know either.
  using ControlFactory = std::function<std::unique_ptr<Control>(std::string_view class_name)>;

  explicit Window(std::shared_ptr<Skin> skin);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Builds the control tree from a layout file of the skin; false (logged) when it is missing or
  // malformed.
  bool Load(std::string_view layout_file);
  // The same from layout XML held in memory, for windows that are not part of a skin.
  bool LoadXml(std::string_view xml, const ControlFactory& factory = {});
  // Creates the host window at the layout's size; owner may be null.
  bool Create(Window* owner, const std::string& title, HostKind kind = HostKind::kAuto);
  void Show(bool show = true);
  void SetTitle(const std::string& title);
  const std::string& title() const { return title_; }
  void CenterWindow();
  // Shows the window, asks the window manager to activate it and raise it above the others (on
  // then off again, like topmost and not topmost), and gives it the keyboard focus.
  void BringToFront();
  // The window icon from a PNG resource of the program (platform::FindResource). False (logged)
  // when the resource is missing or not a PNG. May be called before or after Create.
  bool SetIcon(std::string_view resource_type, int id);
  // The window class, as RegisterClass names it; set before or after Create.
  void SetClassName(std::string name);
  const std::string& class_name() const { return class_name_; }
  // _NET_WM_ICON cardinals of the icon set (width, height, ARGB); empty without one.
  const std::vector<uint32_t>& icon() const { return icon_; }
  // Runs the loop until the window closes; returns the close result.
  int ShowModal();
  // Close request with a result, handled on the UI thread through the close hook (like WM_CLOSE).
  // Safe from any thread.
  void Close(int result);
  bool IsClosed() const { return closed_; }
  // Ends the window without asking its close hook: its display is gone. The hook runs first,
  // once, on the UI thread; the modal result is the one given.
  void SetDisplayLostHook(std::function<void()> hook) { display_lost_hook_ = std::move(hook); }
  void HandleDisplayLost(int result);
  Window* owner() const { return owner_; }
  void Minimize();
  bool IsMinimizedForTesting() const { return minimized_; }
  // New client size (the layout is redone).
  void Resize(int width, int height);
  Size size() const { return size_; }
  // Device pixels per layout pixel: 2 on a 192-dpi screen. The layout, input and sizes stay in
  // layout pixels; the picture is drawn at this scale, so text and shapes stay sharp.
  void SetScale(double scale);
  double scale() const { return scale_; }
  const WindowAttributes& attributes() const { return attributes_; }

  Control* root() const { return root_.get(); }
  Control* FindControl(std::string_view name) const;
  // The named control when it has type T (dynamic_cast), else nullptr.
  template <class T>
  T* Find(std::string_view name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  void SetNotifyHook(NotifyHook hook) { notify_hook_ = std::move(hook); }
  void SetCloseHook(CloseHook hook) { close_hook_ = std::move(hook); }
  void SetMessageHook(MessageHook hook) { message_hook_ = std::move(hook); }
  void SetTextQuery(TextQuery query) { text_query_ = std::move(query); }
  void SetKeyHook(KeyHook hook) { key_hook_ = std::move(hook); }
  void SendNotify(Control* sender, std::string_view type, uint32_t timer_id = 0);

  // Posting from any thread; the payload reaches the message hook on the UI thread. False when
  // the window is gone (the payload is dropped).
  bool PostMessage(uint32_t id, std::any payload = {});
  bool PostTask(std::function<void()> task);
  // A handle other threads may keep beyond the window's life.
  Poster poster() const { return Poster(mailbox_); }

  bool SetTimer(Control* control, uint32_t id, uint32_t interval_ms);
  bool KillTimer(Control* control, uint32_t id);

  const FontSpec& GetFont(int index) const;
  std::shared_ptr<Skin> skin() const { return skin_; }
  std::optional<std::string> QueryControlText(const Control& control) const;

  // Painting: the whole window, in device pixels.
  Bitmap Render();
  bool RenderToPng(const std::string& path);
  void Invalidate();
  void NeedLayout();
  // Places the controls now if something changed since the last layout.
  void EnsureLayout();
  bool dirty() const { return dirty_; }

  // Input, from the host or from tests (window coordinates).
  void InjectMouseMove(Point pt);
  void InjectMouseDown(Point pt);
  void InjectMouseUp(Point pt);
  void InjectMouseLeave();
  void InjectText(std::string_view utf8);
  void InjectBackspace();
  // Wheel notches at a point (positive: up), to the control under it or its nearest container
  // that scrolls.
  void InjectMouseWheel(Point pt, int delta);
  // A navigation key: to the focused control first, then to the key hook. True when handled.
  bool InjectKey(Key key, uint32_t modifiers = 0);
  // Moves, presses and releases the mouse at the control's centre. False when the control is
  // not what a user would hit there.
  bool ClickForTesting(Control* control);
  void FireTimerForTesting(Control* control, uint32_t id);
  // Runs queued posts and due timers (by the current dui::Clock) once without waiting.
  void PumpForTesting();
  Host* host() const { return host_.get(); }
  bool IsInCaption(Point pt) const;
  void SetFocus(Control* control);
  Control* focus() const { return focus_; }
  // Whether the focus is drawn: from the first Tab on, as Windows shows keyboard cues.
  bool focus_visible() const { return focus_visible_; }
  // Tab and Shift+Tab: the next or previous tab stop in layout order that a person can reach
  // (shown, enabled), round the end. False when the window has none.
  bool MoveFocus(bool forward);

  // Called by the thread's loop and by controls.
  void DispatchPosted();
  void FireDueTimers(std::chrono::steady_clock::time_point now);
  std::optional<std::chrono::steady_clock::time_point> NextTimer() const;
  void ForgetControl(Control* control);
  void ForgetMouse(Control* control);

 private:
  friend class Builder;
  void HandleClose(int result);
  // Marks the window closed and ends the modal loops of the windows it owns (a box never
  // outlives its owner on screen).
  void Finish(int result);
  void SetRoot(std::unique_ptr<Control> root);

  struct Timer {
    uint32_t interval_ms;
    std::chrono::steady_clock::time_point due;
  };

  std::shared_ptr<Skin> skin_;
  std::unique_ptr<Control> root_;
  WindowAttributes attributes_;
  std::map<int, FontSpec> fonts_;
  FontSpec default_font_;
  Size size_;
  std::unique_ptr<Host> host_;
  Window* owner_ = nullptr;
  std::shared_ptr<Mailbox> mailbox_;
  std::map<std::pair<Control*, uint32_t>, Timer> timers_;
  NotifyHook notify_hook_;
  CloseHook close_hook_;
  MessageHook message_hook_;
  TextQuery text_query_;
  KeyHook key_hook_;
  std::function<void()> display_lost_hook_;
  std::vector<uint32_t> icon_;
  std::string class_name_;
  std::string title_;
  Control* hover_ = nullptr;
  Control* captured_ = nullptr;
  Control* focus_ = nullptr;
  bool layout_stale_ = true;
  bool dirty_ = true;
  bool closed_ = false;
  bool focus_visible_ = false;
  double scale_ = 1.0;
  bool minimized_ = false;
  int result_ = 0;
};

}  // namespace dui
