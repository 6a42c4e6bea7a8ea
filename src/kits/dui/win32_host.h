#pragma once
// A real window on Windows: a borderless top-level window (the skin draws its own caption) whose
// picture is the window's rendering, put on screen as a DIB.
#include "src/kits/dui/bitmap.h"
#include "src/kits/dui/host.h"
#include "src/kits/dui/win32_names.h"

namespace dui {

class Win32Host : public Host {
 public:
  explicit Win32Host(Window* window) : window_(window) {}
  ~Win32Host() override;

  // The window class when none was set: the kit's own.
  static constexpr char kDefaultClass[] = "nimbrel_dui";
  // Device pixels per layout pixel for a monitor's DPI: quarter steps, 1 at least.
  static double ScaleForDpi(unsigned dpi);

  bool Create(const std::string& title, Size size, Host* owner) override;
  void Show(bool show) override;
  void Resize(Size size) override;
  void Center(Host* owner) override;
  void Minimize() override;
  void SetTitle(const std::string& title) override;
  void SetInputEnabled(bool enabled) override;
  int fd() const override { return -1; }
  void ProcessEvents() override;
  void Present() override;
  bool IsOffscreen() const override { return false; }
  void SetIcon(const std::vector<uint32_t>& cardinals) override;
  // Before Create: the class the window is registered under. Windows cannot rename the class of
  // a window that exists, so a later call changes nothing.
  void SetClassName(const std::string& name) override;
  void BringToFront() override;
  void Focus() override;
  void* native_handle() const override { return hwnd_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  Point ToLayout(LPARAM lp) const;
  void OnKeyDown(WPARAM vk);
  void OnChar(wchar_t c);
  void ApplyRegion();
  void Blit(HDC dc);

  Window* window_;
  HWND hwnd_ = nullptr;
  std::string class_name_;
  Size size_;  // device pixels
  double scale_ = 1.0;
  bool input_enabled_ = true;
  bool tracking_leave_ = false;
  wchar_t high_surrogate_ = 0;
  HICON icon_big_ = nullptr;
  HICON icon_small_ = nullptr;
  Bitmap frame_;  // the last picture, opaque, for WM_PAINT
};

}  // namespace dui
