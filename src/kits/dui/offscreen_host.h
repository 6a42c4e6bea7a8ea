/*
 * Implements the Host interface without any native window. Calls that would change a window are
 * only recorded in fields, which the accessors expose so that a caller can check what was asked
 * for. Event processing and presenting do nothing, as there is no connection or screen behind
 * them.
 */
#pragma once
// A host without a screen: the window paints on request (Window::Render) and takes scripted
// input through Window::Inject*. Used by tests and the skin preview.
#include "src/kits/dui/host.h"

namespace dui {

class OffscreenHost : public Host {
 public:
  // Succeeds every time and keeps just the size.
  bool Create(const std::string&, Size size, Host*) override {
    size_ = size;
    return true;
  }
  void Show(bool show) override { shown_ = show; }
  void Resize(Size size) override { size_ = size; }
  void Center(Host*) override {}
  // Counts the request and leaves shown_ as it is.
  void Minimize() override { ++minimize_requests_; }
  void SetTitle(const std::string&) override {}
  void SetInputEnabled(bool enabled) override { input_enabled_ = enabled; }
  // There is no descriptor to wait on.
  int fd() const override { return -1; }
  void ProcessEvents() override {}
  void Present() override {}
  bool IsOffscreen() const override { return true; }
  void SetIcon(const std::vector<uint32_t>& cardinals) override { icon_ = cardinals; }
  // Raising also marks the window as shown, even after Show(false).
  void BringToFront() override {
    shown_ = true;
    ++brought_to_front_;
  }

  bool shown() const { return shown_; }
  bool input_enabled() const { return input_enabled_; }
  const std::vector<uint32_t>& icon() const { return icon_; }
  int brought_to_front() const { return brought_to_front_; }
  int minimize_requests() const { return minimize_requests_; }

 private:
  Size size_;
  bool shown_ = false;
  bool input_enabled_ = true;
  std::vector<uint32_t> icon_;
  int brought_to_front_ = 0;
  int minimize_requests_ = 0;
};

}  // namespace dui
