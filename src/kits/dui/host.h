#pragma once
// Where a window lives: an X11 window, a Win32 window or an offscreen surface. The window drives
// the host; the host feeds input back through the window's Inject* calls.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/kits/dui/geometry.h"

namespace dui {

class Window;

class Host {
 public:
  virtual ~Host() = default;
  virtual bool Create(const std::string& title, Size size, Host* owner) = 0;
  virtual void Show(bool show) = 0;
  virtual void Resize(Size size) = 0;
  virtual void Center(Host* owner) = 0;
  virtual void Minimize() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Modal loops switch their owner's input off and on.
  virtual void SetInputEnabled(bool enabled) = 0;
  // Descriptor to poll for input, or -1 (a Win32 window's input comes as thread messages).
  virtual int fd() const = 0;
  // Reads pending input and hands it to the window.
  virtual void ProcessEvents() = 0;
  // Input already read from the connection but not handled yet (replies read on the way may
  // carry events along); the loop must not wait on the descriptor while there is some.
  virtual bool HasQueuedInput() { return false; }
  // Puts the window's current picture on screen when something changed.
  virtual void Present() = 0;
  virtual bool IsOffscreen() const = 0;
  // True once the display connection is gone (the X server ended or reset under the window).
  virtual bool Lost() const { return false; }
  // The window icon as _NET_WM_ICON cardinals: width, height, then non-premultiplied ARGB rows.
  virtual void SetIcon(const std::vector<uint32_t>& cardinals) { (void)cardinals; }
  // Shows the window and asks for it to become the active, focused window.
  virtual void BringToFront() { Show(true); }
  // The window class other programs find the window by (WM_CLASS on X11).
  virtual void SetClassName(const std::string& name) { (void)name; }
  // Keyboard focus to the window, when it is on screen.
  virtual void Focus() {}
  // The system's handle of the window (an HWND on Windows), for the system's own dialogs.
  virtual void* native_handle() const { return nullptr; }
};

// kX11 is the system's window host: an X11 window on Linux, a Win32 window on Windows.
enum class HostKind { kAuto, kOffscreen, kX11, kSystem = kX11 };

// Whether windows can be shown: a reachable X display; on Windows always.
bool DisplayAvailable();
// Shows and activates a top-level window of another program by its class (FindWindowW and
// ShowWindow on Windows). False when there is none.
bool ShowWindowOfClass(const std::string& class_name);

// kAuto follows the owner: offscreen beside an offscreen owner, else a window on $DISPLAY.
// Offscreen hosts exist for tests and previews, and only when asked for.
std::unique_ptr<Host> CreateHost(HostKind kind, Window* window, const Host* owner);

// Tests of code that opens its own windows (boxes, pickers): while one lives, kAuto windows
// without an owner are offscreen too.
class ScopedOffscreenHostsForTesting {
 public:
  ScopedOffscreenHostsForTesting();
  ~ScopedOffscreenHostsForTesting();
  ScopedOffscreenHostsForTesting(const ScopedOffscreenHostsForTesting&) = delete;
  ScopedOffscreenHostsForTesting& operator=(const ScopedOffscreenHostsForTesting&) = delete;
};

}  // namespace dui
