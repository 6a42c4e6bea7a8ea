#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "src/kits/wintoast/wintoast.h"
#include "src/platform/paths.h"

namespace WinToastLib {
namespace {

class CountingHandler : public IWinToastHandler {
 public:
  void ToastActivated() const override {}
  void ToastActivated(int) const override {}
  void ToastDismissed(WinToastDismissalReason) const override {}
  void ToastFailed() const override { ++failed; }
  mutable int failed = 0;
};

bool ToastServicePresent() {
  HMODULE combase = LoadLibraryW(L"combase.dll");
  return combase && GetProcAddress(combase, "RoGetActivationFactory") &&
         WinToast::Instance().Initialize();
}

class WinToastWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinToast::Instance().ResetForTesting();
    WinToast::Instance().SetAppName(L"Pelivo安装器");
    WinToast::Instance().SetAppUserModelId(L"Pelivo安装器");
  }
  void TearDown() override { WinToast::Instance().ResetForTesting(); }

  static bool ShortcutExists() {
    return GetFileAttributesW(WinToast::Instance().ShortcutPath().c_str()) !=
           INVALID_FILE_ATTRIBUTES;
  }
  static WinToastTemplate Toast() {
    WinToastTemplate t(WinToastTemplate::Type::kImageAndText03);
    t.SetTextField(L"Pelivo开始下载", 0);
    t.SetTextField(L"Pelivo将为您在电脑上启动手机软件，请稍候", 1);
    t.SetDuration(WinToastTemplate::Duration::kLong);
    return t;
  }
};

// Wine has no toast manager: the kit must say so, leave no shortcut behind and refuse to show.
TEST_F(WinToastWinTest, WithoutToastServiceInitFailsAndShowAnswersMinusOne) {
  if (ToastServicePresent())
    GTEST_SKIP() << "this system has a toast service";
  EXPECT_FALSE(WinToast::Instance().IsInitialized());
  EXPECT_FALSE(ShortcutExists());
  auto handler = std::make_shared<CountingHandler>();
  EXPECT_EQ(WinToast::Instance().ShowToast(Toast(), handler), -1);
  // A second try fails the same way and still crashes nothing.
  EXPECT_FALSE(WinToast::Instance().Initialize());
  EXPECT_EQ(WinToast::Instance().ShowToast(Toast(), handler), -1);
}

TEST_F(WinToastWinTest, ShortcutLivesInTheUsersStartMenu) {
  const std::wstring path = WinToast::Instance().ShortcutPath();
  EXPECT_NE(path.find(L"\\Microsoft\\Windows\\Start Menu\\Programs\\Pelivo安装器.lnk"),
            std::wstring::npos);
  EXPECT_EQ(path.rfind(platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData), 0),
            0u);
}

TEST_F(WinToastWinTest, WithoutApplicationIdInitFails) {
  WinToast::Instance().ResetForTesting();
  EXPECT_FALSE(WinToast::Instance().Initialize());
  EXPECT_FALSE(WinToast::Instance().IsInitialized());
}

}  // namespace
}  // namespace WinToastLib
