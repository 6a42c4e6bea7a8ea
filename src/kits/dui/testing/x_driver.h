#pragma once
// Real input for tests that drive a window of another process (or of their own) on an X display:
// finds top-level windows by title, moves and clicks the pointer and presses keys through XTest,
// closes windows as a window manager would and saves their picture.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/kits/dui/bitmap.h"

namespace dui::testing {

class XDriver {
 public:
  // Modifier keys held around a key press.
  enum Modifier : uint32_t { kShift = 1, kControl = 2, kAlt = 4 };

  struct Geometry {
    int x = 0;  // on the screen
    int y = 0;
    int width = 0;
    int height = 0;
  };

  XDriver() = default;
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  // Connects to $DISPLAY; false when it cannot, or when the server lacks XTest.
  bool Connect();

  // The first viewable top-level window whose _NET_WM_NAME is title (window-manager frames are
  // looked through), waiting up to timeout for it to appear. The driver watches it from then on,
  // so WaitForWindowGone sees it go even when a new window soon takes the same id.
  std::optional<xcb_window_t> FindWindow(std::string_view title, std::chrono::milliseconds timeout);
  // Every viewable top-level window with the title now, topmost first (an owner and its box may
  // share one).
  std::vector<xcb_window_t> FindWindows(std::string_view title);
  // The first viewable top-level window that its window manager hint calls transient for owner
  // (a dialog or box the owner's program opened over it), whatever its title, within timeout.
  std::optional<xcb_window_t> FindTransientFor(xcb_window_t owner,
                                               std::chrono::milliseconds timeout);
  // True once no viewable window has the title any more (closed or hidden), within timeout.
  bool WaitForWindowGone(std::string_view title, std::chrono::milliseconds timeout);
  // True once this window (found by FindWindow) is hidden or destroyed, within timeout.
  bool WaitForWindowGone(xcb_window_t window, std::chrono::milliseconds timeout);
  std::optional<Geometry> GetGeometry(xcb_window_t window);
  std::optional<xcb_window_t> TransientFor(xcb_window_t window);
  std::optional<std::string> Title(xcb_window_t window);
  bool HasIcon(xcb_window_t window);
  bool IsViewable(xcb_window_t window);
  // The window that has the keyboard focus.
  xcb_window_t FocusedWindow();
  // An EWMH window manager runs (the root names its check window).
  bool WindowManagerRunning();
  // ICCCM WM_STATE of a client window as its window manager set it (1 normal, 3 iconic).
  std::optional<uint32_t> WmState(xcb_window_t window);
  // Whether _NET_WM_STATE holds the state, e.g. "_NET_WM_STATE_HIDDEN".
  bool HasNetWmState(xcb_window_t window, const char* state);

  // Pointer moves and button 1 clicks at a point relative to the window's top-left.
  bool MoveTo(xcb_window_t window, int x, int y);
  bool Click(xcb_window_t window, int x, int y);
  bool DoubleClick(xcb_window_t window, int x, int y);
  // Wheel notches at the point: positive up (button 4), negative down (button 5).
  bool Scroll(xcb_window_t window, int x, int y, int notches);

  // A key by X keysym (0xff0d Return, 0xff1b Escape, 0xff52 Up, 0xffc1 F4...) with modifiers, to
  // the window with the focus. Alt+F4 is PressKey(kKeyF4, kAlt).
  bool PressKey(uint32_t keysym, uint32_t modifiers = 0);
  // Printable ASCII, one key press each (Shift where the keymap needs it).
  bool TypeText(std::string_view ascii);

  // WM_DELETE_WINDOW, as a window manager sends it for its close button.
  bool SendDeleteWindow(xcb_window_t window);
  // The window's current picture (opaque pixels) or as a PNG file.
  std::optional<Bitmap> Capture(xcb_window_t window);
  bool SaveScreenshot(xcb_window_t window, const std::string& png_path);

  static constexpr uint32_t kKeyReturn = 0xff0d;
  static constexpr uint32_t kKeyEscape = 0xff1b;
  static constexpr uint32_t kKeyTab = 0xff09;
  static constexpr uint32_t kKeySpace = 0x0020;
  static constexpr uint32_t kKeyLeft = 0xff51;
  static constexpr uint32_t kKeyUp = 0xff52;
  static constexpr uint32_t kKeyRight = 0xff53;
  static constexpr uint32_t kKeyDown = 0xff54;
  static constexpr uint32_t kKeyF4 = 0xffc1;

 private:
  xcb_atom_t Atom(const char* name);
  // Viewable windows with the title below parent, topmost first; stops at the first unless all.
  void FindByTitle(xcb_window_t parent,
                   std::string_view title,
                   int depth,
                   bool all,
                   std::vector<xcb_window_t>* found);
  std::optional<xcb_window_t> FirstByTitle(std::string_view title);
  std::optional<xcb_window_t> FirstTransientFor(xcb_window_t parent, xcb_window_t owner, int depth);
  // Watches the window for its unmap and destruction (WaitForWindowGone); false once it is gone.
  bool Watch(xcb_window_t window);
  // Keycode and whether Shift is needed for a keysym; 0 when the keymap lacks it.
  uint8_t Keycode(uint32_t keysym, bool* shift);
  bool Fake(uint8_t type, uint8_t detail, int root_x = 0, int root_y = 0);
  bool Button(uint8_t button);
  void Sync();

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// Counts top-level windows being mapped on $DISPLAY from the moment it connects, on a
// connection of its own: "never shows a window" can then be asserted even for a window mapped
// only for a moment.
class MapWatcher {
 public:
  MapWatcher() = default;
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool Connect();
  // Top-level maps seen so far (window-manager and override-redirect windows aside).
  int Maps();

 private:
  xcb_connection_t* conn_ = nullptr;
  int maps_ = 0;
};

}  // namespace dui::testing
