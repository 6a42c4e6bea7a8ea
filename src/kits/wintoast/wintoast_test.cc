#include "src/kits/wintoast/wintoast.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "src/kits/wintoast/testing/private_bus.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/shell_link.h"
#include "src/testing/test_support.h"

namespace WinToastLib {
namespace {

using testing_support::ScopedEnvVar;
using wintoast::testing::FakeNotificationService;
using wintoast::testing::PrivateBus;

// Counts failures only. The counter is mutable because the interface declares its callbacks const.
class CountingHandler : public IWinToastHandler {
 public:
  void ToastActivated() const override {}
  void ToastActivated(int) const override {}
  void ToastDismissed(WinToastDismissalReason) const override {}
  void ToastFailed() const override { ++failed; }
  mutable int failed = 0;
};

class WinToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinToast::Instance().ResetForTesting();
    WinToast::Instance().SetAppName(L"Pelivo安装器");
    WinToast::Instance().SetAppUserModelId(L"Pelivo安装器");
    runtime_dir_ = prefix_.path() / "run";
    std::filesystem::create_directories(runtime_dir_);
    // With no bus address in the environment, sd-bus looks for a socket named bus in this
    // directory. Pointing it at the test's own folder keeps the tests off the user's real session
    // bus.
    runtime_.emplace("XDG_RUNTIME_DIR", runtime_dir_.c_str());
  }
  void TearDown() override { WinToast::Instance().ResetForTesting(); }

  bool ShortcutExists() {
    return std::filesystem::exists(*platform::ToHostPath(WinToast::Instance().ShortcutPath()));
  }
  WinToastTemplate Toast() {
    WinToastTemplate t(WinToastTemplate::Type::kImageAndText03);
    t.SetTextField(L"Pelivo开始下载", 0);
    t.SetTextField(L"Pelivo将为您在电脑上启动手机软件，请稍候", 1);
    t.SetDuration(WinToastTemplate::Duration::kLong);
    return t;
  }

  // Declared first and so destroyed last, after runtime_, whose value points into it.
  platform::ScopedPrefixForTesting prefix_;
  std::filesystem::path runtime_dir_;
  std::optional<ScopedEnvVar> runtime_;
};

TEST_F(WinToastTest, WithoutSessionBusInitFailsAndMakesNoShortcut) {
  ScopedEnvVar bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EXPECT_FALSE(WinToast::Instance().Initialize());
  EXPECT_FALSE(WinToast::Instance().IsInitialized());
  EXPECT_FALSE(ShortcutExists());
  auto handler = std::make_shared<CountingHandler>();
  // bus_ is still null, so ShowToast returns at its first check.
  EXPECT_EQ(WinToast::Instance().ShowToast(Toast(), handler), -1);
}

class WinToastBusTest : public WinToastTest {
 protected:
  void SetUp() override {
    WinToastTest::SetUp();
    // Skipping in SetUp also keeps the test body from running; TearDown still resets the
    // singleton.
    if (!PrivateBus::Available())
      GTEST_SKIP() << "needs dbus-daemon";
    ASSERT_TRUE(bus_.Start(prefix_.path()));
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
  }

  // Declared before address_, so the variable is given up before the daemon is stopped. WinToast
  // has by then already disconnected in TearDown.
  PrivateBus bus_;
  std::optional<ScopedEnvVar> address_;
};

TEST_F(WinToastBusTest, BusWithoutNotificationServiceFailsInit) {
  // The bus is reachable here, but nobody owns the notification name and the bus activates
  // nothing, so the probe fails before the shortcut step.
  EXPECT_FALSE(WinToast::Instance().Initialize());
  EXPECT_FALSE(ShortcutExists());
}

TEST_F(WinToastBusTest, ShowsTitleTextAndLongTimeoutUnderTheAppName) {
  FakeNotificationService service;
  // Returns once the name is owned, so Initialize cannot come too early.
  ASSERT_TRUE(service.Start(bus_.address()));
  ASSERT_TRUE(WinToast::Instance().Initialize());
  auto handler = std::make_shared<CountingHandler>();
  EXPECT_GT(WinToast::Instance().ShowToast(Toast(), handler), 0);
  EXPECT_EQ(handler->failed, 0);
  // No waiting is needed: the fake records the toast before it sends the reply that ShowToast
  // blocks on.
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_name, "Pelivo安装器");
  EXPECT_EQ(shown[0].summary, "Pelivo开始下载");
  EXPECT_EQ(shown[0].body, "Pelivo将为您在电脑上启动手机软件，请稍候");
  EXPECT_EQ(shown[0].expire_timeout, 25000);
}

// The shortcut starts this program and carries the application id; a stale one is replaced.
TEST_F(WinToastBusTest, InitCreatesOrRepairsTheStartMenuShortcut) {
  FakeNotificationService service;
  ASSERT_TRUE(service.Start(bus_.address()));
  const std::wstring path = WinToast::Instance().ShortcutPath();
  EXPECT_NE(path.find(L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
                      L"Pelivo安装器.lnk"),
            std::wstring::npos);
  platform::ShellLink stale;
  stale.target = L"C:\\old\\installer.exe";
  // The id already matches, so only the foreign target can cause the rewrite. The link is saved
  // before Initialize because that is when it is checked.
  stale.app_user_model_id = L"Pelivo安装器";
  ASSERT_TRUE(platform::CreateDirectoryTree(platform::WindowsDirName(path)));
  ASSERT_TRUE(platform::SaveShellLink(stale, path));

  ASSERT_TRUE(WinToast::Instance().Initialize());
  std::optional<platform::ShellLink> link = platform::LoadShellLink(path);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->target, platform::GetModuleFileNameW());
  EXPECT_EQ(link->app_user_model_id, L"Pelivo安装器");
}

}  // namespace
}  // namespace WinToastLib
