// The UI thread's waker on Windows: a message-only window of that thread. A wake is a message
// posted to it, so any loop that dispatches the thread's messages (ours, a window drag, a shell
// dialog) runs the posted work; its timer keeps the kit's timers firing in those loops too.
#include <windows.h>

#include "src/kits/dui/dispatcher.h"
#include "src/kits/dui/mailbox.h"

namespace dui {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kServiceTimer = 1;
constexpr wchar_t kClassName[] = L"nimbrel_dui_waker";

LRESULT CALLBACK WakerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* waker = reinterpret_cast<Waker*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kWakeMessage || (msg == WM_TIMER && wp == kServiceTimer)) {
    if (msg == WM_TIMER)
      KillTimer(hwnd, kServiceTimer);
    if (waker)
      waker->Drain();
    Dispatcher::Current().Service();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterWakerClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WakerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  (void)atom;
}

}  // namespace

Waker::Waker() {
  RegisterWakerClass();
  HWND hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (hwnd)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = hwnd;
}

Waker::~Waker() {
  auto hwnd = static_cast<HWND>(window_);
  if (!hwnd)
    return;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  // Only its own thread can destroy the window; a poster that outlived the thread finds it gone
  // with the thread already.
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
    DestroyWindow(hwnd);
}

void Waker::Wake() {
  // One wake in the queue at a time: a poster that sends thousands floods nothing.
  if (window_ && !pending_.exchange(true))
    PostMessageW(static_cast<HWND>(window_), kWakeMessage, 0, 0);
}

void Waker::Drain() {
  pending_ = false;
}

void Waker::ServiceAfter(int ms) {
  if (window_)
    SetTimer(static_cast<HWND>(window_), kServiceTimer, static_cast<UINT>(ms < 1 ? 1 : ms),
             nullptr);
}

}  // namespace dui
