/*
 * Puts a skinned window on the Win32 desktop: a frameless popup whose messages feed the window
 * object and whose rendered frame is copied to the screen. The window procedure finds its host
 * through a pointer stored during creation. Mouse positions are divided by the scale on the way
 * in, and sizes are scaled on the way out, so the layout works in unscaled units. The last frame
 * is kept, so a repaint without changes needs no new render. Create must come before calls such as
 * Show or Present, which do nothing without a window.
 */
#include "src/kits/dui/win32_host.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "src/kits/dui/window.h"
#include "src/platform/text.h"

namespace dui {

namespace {

// The program's icon resource, which the windows show in the task bar and Alt+Tab.
constexpr int kIconResource = 101;

HINSTANCE Instance() {
  return GetModuleHandleW(nullptr);
}

// Each class once per process, under the name the caller gives (FindWindowW finds the window by
// it).
bool RegisterWindowClass(const std::wstring& name, WNDPROC proc) {
  static std::mutex mutex;
  static std::map<std::wstring, bool> registered;
  std::lock_guard<std::mutex> lock(mutex);
  // Failures are remembered too, so a refused name is not tried again. For a name already
  // registered, the procedure given first stays in force.
  if (auto it = registered.find(name); it != registered.end())
    return it->second;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = Instance();
  wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(kIconResource));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name.c_str();
  const bool ok = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  registered[name] = ok;
  return ok;
}

// Per-monitor DPI awareness for the whole process, asked for once before the first window: the
// windows then get their monitor's DPI and WM_DPICHANGED when they move to another.
void BecomeDpiAware() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    // Looked up at run time because older Windows versions lack the function; there, or when the
    // call is refused, the process becomes aware of the system DPI only.
    auto set_context = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (!set_context || !set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))))
      SetProcessDPIAware();
  });
}

unsigned DpiOf(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Also missing from older Windows versions; the screen's DPI then stands in, and 96, the 100 %
  // value, if even that is not positive.
  static auto get_dpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi && hwnd) {
    if (UINT dpi = get_dpi(hwnd))
      return dpi;
  }
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

uint32_t Modifiers() {
  uint32_t m = 0;
  // The high bit, and so a negative value, means the key is down. GetKeyState answers as of the
  // message being handled, not of this instant.
  if (GetKeyState(VK_SHIFT) < 0)
    m |= kModShift;
  if (GetKeyState(VK_CONTROL) < 0)
    m |= kModControl;
  if (GetKeyState(VK_MENU) < 0)
    m |= kModAlt;
  return m;
}

std::optional<Key> NavigationKey(WPARAM vk) {
  switch (vk) {
    case VK_UP:
      return Key::kUp;
    case VK_DOWN:
      return Key::kDown;
    case VK_LEFT:
      return Key::kLeft;
    case VK_RIGHT:
      return Key::kRight;
    case VK_RETURN:
      return Key::kReturn;
    case VK_ESCAPE:
      return Key::kEscape;
    case VK_TAB:
      return Key::kTab;
    case VK_SPACE:
      return Key::kSpace;
    default:
      return std::nullopt;
  }
}

// An icon from straight-alpha ARGB rows (the window's icon cardinals: width, height, pixels).
HICON IconFromCardinals(const std::vector<uint32_t>& c) {
  if (c.size() < 2)
    return nullptr;
  const int w = static_cast<int>(c[0]), h = static_cast<int>(c[1]);
  // Two leading values plus one per pixel: 16×16 needs 258 entries. With fewer, the copy below
  // would read past the vector.
  if (w <= 0 || h <= 0 || c.size() < 2 + static_cast<size_t>(w) * h)
    return nullptr;
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof(bi);
  bi.bV5Width = w;
  // A negative height makes the rows run top-down, the order in which they are copied in.
  bi.bV5Height = -h;
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color =
      CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color)
    return nullptr;
  std::copy(c.begin() + 2, c.begin() + 2 + static_cast<size_t>(w) * h,
            static_cast<uint32_t*>(bits));
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are released here whether or not it succeeded.
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

}  // namespace

double Win32Host::ScaleForDpi(unsigned dpi) {
  // Rounds to quarter steps between 1 and 4: 110 DPI is 1.146 times 96, times 4 is 4.58, rounded
  // 5, so 1.25; 72 DPI gives 0.75, raised to 1.
  return std::clamp(std::round(dpi / 96.0 * 4) / 4, 1.0, 4.0);
}

bool DisplayAvailable() {
  // Windows always has a desktop; under Wine without an X display windows cannot be made, which
  // a hidden probe window shows.
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               Instance(), nullptr);
  if (!probe)
    return false;
  DestroyWindow(probe);
  return true;
}

bool ShowWindowOfClass(const std::string& class_name) {
  // The search covers the top-level windows of every process on the desktop, so a window of
  // another running instance can be brought up.
  HWND hwnd = FindWindowW(platform::Utf8ToWide(class_name).c_str(), nullptr);
  if (!hwnd)
    return false;
  ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd);
  return true;
}

Win32Host::~Win32Host() {
  if (hwnd_) {
    // The back pointer goes first: DestroyWindow sends messages before it returns, and they would
    // otherwise reach a host that is being destroyed. The icons go after the window that shows
    // them.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (icon_big_)
    DestroyIcon(icon_big_);
  if (icon_small_)
    DestroyIcon(icon_small_);
}

bool Win32Host::Create(const std::string& title, Size size, Host* owner) {
  BecomeDpiAware();
  const std::wstring cls = platform::Utf8ToWide(class_name_.empty() ? kDefaultClass : class_name_);
  if (!RegisterWindowClass(cls, &Win32Host::WindowProc))
    return false;
  HWND owner_hwnd = owner ? static_cast<HWND>(owner->native_handle()) : nullptr;
  // No system frame: the skin draws the caption and its buttons. WS_SYSMENU and WS_MINIMIZEBOX
  // keep Alt+F4, the task bar's minimise and the system menu.
  const DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  // WS_EX_APPWINDOW gives a window without an owner its task bar button; an owned one does not ask
  // for its own.
  const DWORD ex_style = owner_hwnd ? 0 : WS_EX_APPWINDOW;
  // The host passes itself along so that WindowProc can bind it while this call is still running.
  hwnd_ = CreateWindowExW(ex_style, cls.c_str(), platform::Utf8ToWide(title).c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, std::max(size.cx, 1), std::max(size.cy, 1),
                          owner_hwnd, nullptr, Instance(), this);
  if (!hwnd_)
    return false;
  // The DPI can be asked for only once the window exists, so it is created at the unscaled size
  // and then resized with the scale.
  scale_ = ScaleForDpi(DpiOf(hwnd_));
  window_->SetScale(scale_);
  Resize(size);
  return true;
}

void Win32Host::Show(bool show) {
  if (!hwnd_)
    return;
  ShowWindow(hwnd_, show ? SW_SHOW : SW_HIDE);
  if (show)
    UpdateWindow(hwnd_);
}

void Win32Host::Resize(Size size) {
  if (!hwnd_)
    return;
  const Size device = ScaleSize(size, scale_);
  // size_ is in device pixels and at least 1×1; ApplyRegion and Center work from it, so it must be
  // set before the region is made.
  size_ = {std::max(device.cx, 1), std::max(device.cy, 1)};
  SetWindowPos(hwnd_, nullptr, 0, 0, size_.cx, size_.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyRegion();
  window_->Invalidate();
}

void Win32Host::ApplyRegion() {
  // Round corners are cut out of the window, as a layered skin window shows them.
  const Size corner = window_->attributes().round_corner;
  if (corner.cx <= 0 || corner.cy <= 0) {
    SetWindowRgn(hwnd_, nullptr, TRUE);
    return;
  }
  const int cx = static_cast<int>(std::lround(corner.cx * scale_));
  const int cy = static_cast<int>(std::lround(corner.cy * scale_));
  // Windows owns the region from here on, so it is not deleted. The region falls one pixel short
  // of its right and bottom edges, hence the + 1. A corner of 8 at scale 1.5 makes an ellipse 12
  // wide.
  SetWindowRgn(hwnd_, CreateRoundRectRgn(0, 0, size_.cx + 1, size_.cy + 1, cx, cy), TRUE);
}

void Win32Host::Center(Host* owner) {
  if (!hwnd_)
    return;
  RECT area{};
  HWND owner_hwnd = owner ? static_cast<HWND>(owner->native_handle()) : nullptr;
  // A hidden or minimised owner offers no useful rectangle; the work area of its monitor is used
  // instead.
  if (owner_hwnd && IsWindowVisible(owner_hwnd) && !IsIconic(owner_hwnd)) {
    GetWindowRect(owner_hwnd, &area);
  } else {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(owner_hwnd ? owner_hwnd : hwnd_, MONITOR_DEFAULTTOPRIMARY),
                    &mi);
    area = mi.rcWork;
  }
  // A window larger than the area is aligned to its top left so that the caption stays in reach:
  // an area from 0 to 1000 and a width of 1200 give -100, raised to 0.
  const int x = std::max<int>(area.left, area.left + (area.right - area.left - size_.cx) / 2);
  const int y = std::max<int>(area.top, area.top + (area.bottom - area.top - size_.cy) / 2);
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Host::Minimize() {
  if (hwnd_)
    ShowWindow(hwnd_, SW_MINIMIZE);
}

void Win32Host::SetTitle(const std::string& title) {
  if (hwnd_)
    SetWindowTextW(hwnd_, platform::Utf8ToWide(title).c_str());
}

void Win32Host::SetInputEnabled(bool enabled) {
  // Kept beside the system's own state because Handle needs it for messages that still reach a
  // disabled window, such as a posted WM_CLOSE.
  input_enabled_ = enabled;
  // A disabled owner is what Windows' own modal boxes leave: clicks on it go nowhere.
  if (hwnd_)
    EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

void Win32Host::SetIcon(const std::vector<uint32_t>& cardinals) {
  if (!hwnd_)
    return;
  HICON icon = IconFromCardinals(cardinals);
  if (!icon)
    return;
  // A second handle, so that each icon can be destroyed by itself. WM_SETICON does not take
  // ownership: the new pair is set first, and only then is the old one destroyed, so the window
  // never refers to a dead icon.
  HICON icon_sm = CopyIcon(icon);
  HICON old_big = reinterpret_cast<HICON>(
      SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)));
  HICON old_small = reinterpret_cast<HICON>(
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_sm)));
  (void)old_big;
  (void)old_small;
  if (icon_big_)
    DestroyIcon(icon_big_);
  if (icon_small_)
    DestroyIcon(icon_small_);
  icon_big_ = icon;
  icon_small_ = icon_sm;
}

void Win32Host::SetClassName(const std::string& name) {
  // A window's class is fixed at creation, so a later name is ignored.
  if (!hwnd_)
    class_name_ = name;
}

void Win32Host::BringToFront() {
  if (!hwnd_)
    return;
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  // Topmost and back: above the others now, without staying above them.
  SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(hwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd_);
  Focus();
}

void Win32Host::Focus() {
  if (hwnd_ && IsWindowVisible(hwnd_))
    SetFocus(hwnd_);
}

void Win32Host::ProcessEvents() {
  // Every window of the thread is served here; the other hosts find the queue empty.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Posted again for the outer loop that has to end; the break keeps this loop from fetching
      // it straight back.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Host::Present() {
  if (!hwnd_)
    return;
  frame_ = window_->Render();
  // Opaque over white, as the window's background shows under transparent parts.
  for (uint32_t& p : frame_.pixels) {
    const uint32_t a = p >> 24;
    if (a == 0xFF)
      continue;
    // Adding the white share suits premultiplied colours: 0x80400000 has alpha 0x80, so white is
    // 0x7F and the result is 0xFFBF7F7F. The minimum keeps a channel from spilling into its
    // neighbour.
    const uint32_t white = 0xFF - a;
    p = 0xFF000000u | (std::min(0xFFu, ((p >> 16) & 0xFF) + white) << 16) |
        (std::min(0xFFu, ((p >> 8) & 0xFF) + white) << 8) | std::min(0xFFu, (p & 0xFF) + white);
  }
  HDC dc = GetDC(hwnd_);
  Blit(dc);
  ReleaseDC(hwnd_, dc);
}

void Win32Host::Blit(HDC dc) {
  if (frame_.empty())
    return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = frame_.width;
  bi.bmiHeader.biHeight = -frame_.height;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, frame_.width, frame_.height, 0, 0, 0, frame_.height,
                    frame_.pixels.data(), &bi, DIB_RGB_COLORS);
}

Point Win32Host::ToLayout(LPARAM lp) const {
  // These macros keep the sign: while the mouse is captured, positions left of or above the window
  // are negative. At scale 1.5, 300 becomes 200.
  return {static_cast<int>(GET_X_LPARAM(lp) / scale_), static_cast<int>(GET_Y_LPARAM(lp) / scale_)};
}

LRESULT CALLBACK Win32Host::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The first message that carries the host pointer; earlier ones find none and get the default
  // handling. hwnd_ is set here because Handle uses it before CreateWindowExW returns.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    static_cast<Win32Host*>(cs->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!host)
    return DefWindowProcW(hwnd, msg, wp, lp);
  return host->Handle(msg, wp, lp);
}

LRESULT Win32Host::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      // Claims the background as erased, so that none is painted between frames, which would
      // flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      // A missing or outdated frame is not drawn; a new one is requested instead. BeginPaint and
      // EndPaint run either way, or Windows would keep sending WM_PAINT.
      if (frame_.empty() || window_->dirty())
        window_->Invalidate();
      else
        Blit(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_NCHITTEST: {
      // The skin's caption moves the window, as the title bar of a framed one does; its buttons
      // stay buttons.
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(hwnd_, &pt);
      const Point at{static_cast<int>(pt.x / scale_), static_cast<int>(pt.y / scale_)};
      return window_->IsInCaption(at) ? HTCAPTION : HTCLIENT;
    }
    case WM_NCLBUTTONDBLCLK:
      return 0;  // no maximising from the caption
    case WM_MOUSEMOVE:
      // Tracking ends with each WM_MOUSELEAVE, so it is asked for again on the first move after
      // one.
      if (!tracking_leave_) {
        TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, hwnd_, 0};
        tracking_leave_ = TrackMouseEvent(&t) != 0;
      }
      if (input_enabled_)
        window_->InjectMouseMove(ToLayout(lp));
      return 0;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      window_->InjectMouseLeave();
      return 0;
    case WM_LBUTTONDOWN:
    // CS_DBLCLKS turns the second press of a double click into this message; handling it as a
    // press keeps presses and releases paired.
    case WM_LBUTTONDBLCLK:
      if (input_enabled_) {
        // Capture brings the release here even when the pointer has left the window.
        SetCapture(hwnd_);
        window_->InjectMouseDown(ToLayout(lp));
      }
      return 0;
    case WM_LBUTTONUP:
      // Released even while input is disabled, so that capture does not outlast the button.
      if (GetCapture() == hwnd_)
        ReleaseCapture();
      if (input_enabled_)
        window_->InjectMouseUp(ToLayout(lp));
      return 0;
    case WM_MOUSEWHEEL: {
      // Wheel positions, like those of WM_NCHITTEST, are in screen coordinates, so ToLayout alone
      // would not do.
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(hwnd_, &pt);
      // One notch is 120: a delta of 240 gives 2, and a step of 60 gives 0 and is ignored.
      const int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
      if (input_enabled_ && notches != 0)
        window_->InjectMouseWheel(
            {static_cast<int>(pt.x / scale_), static_cast<int>(pt.y / scale_)}, notches);
      return 0;
    }
    case WM_KEYDOWN:
      if (input_enabled_)
        OnKeyDown(wp);
      return 0;
    case WM_CHAR:
      if (input_enabled_)
        OnChar(static_cast<wchar_t>(wp));
      return 0;
    case WM_CLOSE:
      // Alt+F4, the system menu, the task bar: a close request the window's hook decides on.
      if (input_enabled_)
        window_->Close(0);
      return 0;
    case WM_DPICHANGED: {
      scale_ = ScaleForDpi(HIWORD(wp));
      window_->SetScale(scale_);
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      // Only the suggested position is taken; Resize works out the size from the layout size and
      // the new scale, which must be set by then.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Resize(window_->size());
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

void Win32Host::OnKeyDown(WPARAM vk) {
  // Handled as a key; OnChar drops the character that follows, so one press deletes once.
  if (vk == VK_BACK) {
    window_->InjectBackspace();
    return;
  }
  if (std::optional<Key> key = NavigationKey(vk))
    window_->InjectKey(*key, Modifiers());
}

void Win32Host::OnChar(wchar_t c) {
  // Keys the navigation handles (space, Tab, Enter, Escape, Backspace) also come as characters.
  if (c < 0x20 || c == L' ' || c == 0x7F)
    return;
  if (Modifiers() & (kModAlt | kModControl))
    return;
  // A character beyond 16 bits comes in two messages: U+1F600 arrives as D83D, held here, then
  // DE00, which completes it. A low half with none held is dropped, and an ordinary character
  // discards a held half.
  if (IS_HIGH_SURROGATE(c)) {
    high_surrogate_ = c;
    return;
  }
  std::wstring text;
  if (IS_LOW_SURROGATE(c)) {
    if (!high_surrogate_)
      return;
    text = {high_surrogate_, c};
  } else {
    text = {c};
  }
  high_surrogate_ = 0;
  window_->InjectText(platform::WideToUtf8(text));
}

}  // namespace dui
