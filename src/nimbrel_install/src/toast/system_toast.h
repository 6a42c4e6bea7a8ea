#pragma once
// Desktop notifications of the installer.
#include <string>

#include "src/kits/wintoast/wintoast.h"

namespace system_toast {

// Ignores every toast event: the toast only tells, it offers nothing to do.
class WinToastHandler : public WinToastLib::IWinToastHandler {
 public:
  ~WinToastHandler() override = default;
  void ToastActivated() const override {}
  void ToastActivated(int action_index) const override;
  void ToastDismissed(WinToastLib::WinToastDismissalReason reason) const override;
  void ToastFailed() const override {}
};

}  // namespace system_toast

namespace nimbrel {

// Shows a two-line toast. The first call sets up the toast kit once per process; a kit that
// cannot be set up, or a toast that cannot be shown, is only logged.
void ShowToast(const std::wstring& title, const std::wstring& text);

}  // namespace nimbrel
