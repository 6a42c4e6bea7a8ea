#pragma once
// A real window on an X11 display through xcb; the picture is the window's Cairo rendering.
#include <xcb/xcb.h>

#include <cairo.h>

#include <initializer_list>
#include <vector>

#include "src/kits/dui/host.h"

namespace dui {

// Connects to $DISPLAY; the screen it names, or nullptr (with *conn set when a connection was
// made, to be disconnected by the caller).
xcb_screen_t* ConnectToScreen(xcb_connection_t** conn);

class X11Host : public Host {
 public:
  explicit X11Host(Window* window) : window_(window) {}
  ~X11Host() override;

  // False when no display can be reached.
  static bool DisplayAvailable();
  // Shows and activates a top-level window of another program by its class, as FindWindow and
  // ShowWindow do on Windows. False when there is none (or no display).
  static bool ShowWindowOfClass(const std::string& class_name);

  bool Create(const std::string& title, Size size, Host* owner) override;
  // The display's scale: $GDK_SCALE when set, else the Xft.dpi resource over 96 (quarter steps,
  // 1 at least), as desktops announce a high-density screen.
  static double DisplayScale(xcb_connection_t* conn, xcb_screen_t* screen);
  void Show(bool show) override;
  void Resize(Size size) override;
  void Center(Host* owner) override;
  void Minimize() override;
  void SetTitle(const std::string& title) override;
  void SetInputEnabled(bool enabled) override { input_enabled_ = enabled; }
  int fd() const override;
  void ProcessEvents() override;
  bool HasQueuedInput() override;
  void Present() override;
  bool IsOffscreen() const override { return false; }
  bool Lost() const override { return conn_ && xcb_connection_has_error(conn_); }
  void SetIcon(const std::vector<uint32_t>& cardinals) override;
  void SetClassName(const std::string& name) override;
  void BringToFront() override;
  void Focus() override;

  xcb_window_t xid() const { return xid_; }
  bool mapped() const { return mapped_; }

 private:
  xcb_atom_t Atom(const char* name);
  Point ToLayout(int x, int y) const {
    return {static_cast<int>(x / scale_), static_cast<int>(y / scale_)};
  }
  void SetFixedSize(Size size);
  void HandleEvent(xcb_generic_event_t* event);
  void OnButtonPress(const xcb_button_press_event_t* e);
  void OnKeyPress(const xcb_key_press_event_t* e);
  void StartMove(int root_x, int root_y);
  // A client message to the root window, as EWMH requests to the window manager are sent.
  void SendToRoot(xcb_atom_t type, std::initializer_list<uint32_t> data);
  xcb_keysym_t KeysymOf(const xcb_key_press_event_t* e) const;
  void LoadKeymap();

  Window* window_;
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t xid_ = 0;
  xcb_visualtype_t* visual_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  xcb_atom_t wm_protocols_ = 0;
  xcb_atom_t wm_delete_ = 0;
  Size size_;  // device pixels
  double scale_ = 1.0;
  int x_ = 0;
  int y_ = 0;
  bool mapped_ = false;
  bool input_enabled_ = true;
  bool exposed_ = false;
  xcb_generic_event_t* queued_ = nullptr;  // taken from xcb's queue by HasQueuedInput
  std::vector<xcb_keysym_t> keymap_;
  int keysyms_per_code_ = 0;
  int min_keycode_ = 0;
};

}  // namespace dui
