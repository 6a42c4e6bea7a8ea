/*
 * Shows installer notifications through WinToast. The kit is set up on the first toast and the
 * outcome is kept for the process, so later calls either go straight to building the toast or log
 * the failure and return.
 */
#include "src/nimbrel_install/src/toast/system_toast.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <memory>
#include <mutex>

#include "src/common/base/logger.h"

namespace system_toast {

void WinToastHandler::ToastActivated(int) const {}
void WinToastHandler::ToastDismissed(WinToastLib::WinToastDismissalReason) const {}

}  // namespace system_toast

namespace nimbrel {

namespace {

bool InitializeToastsOnce() {
  static std::once_flag once;
  static bool initialized = false;
  // Runs once even when several threads show their first toast together; the others wait for the
  // result. A false result is final, since nothing runs the set-up again.
  std::call_once(once, [] {
    const std::wstring app = fmt::format(L"{}安装器", L"Pelivo");
    WinToastLib::WinToast& kit = WinToastLib::WinToast::Instance();
    // The name and the model id must be set before Initialize, which needs both.
    kit.SetAppName(app);
    kit.SetAppUserModelId(app);
    initialized = kit.Initialize();
  });
  return initialized;
}

}  // namespace

void ShowToast(const std::wstring& title, const std::wstring& text) {
  if (!InitializeToastsOnce()) {
    NLOG("WinToast::initialize fail");
    return;
  }
  WinToastLib::WinToastTemplate toast(WinToastLib::WinToastTemplate::Type::kImageAndText03);
  toast.SetTextField(title, 0);
  toast.SetTextField(text, 1);
  toast.SetDuration(WinToastLib::WinToastTemplate::Duration::kLong);
  toast.SetAudioOption(WinToastLib::WinToastTemplate::AudioOption::kDefault);
  toast.SetAudioPath(L"ms-winsoundevent:Notification.Default");
  auto handler = std::make_shared<system_toast::WinToastHandler>();
  // A result of -1 means the toast was refused; other values are ids, which are not kept because
  // the toast is not updated or hidden later.
  if (WinToastLib::WinToast::Instance().ShowToast(toast, handler) == -1)
    NLOG("showToast fail");
}

}  // namespace nimbrel
