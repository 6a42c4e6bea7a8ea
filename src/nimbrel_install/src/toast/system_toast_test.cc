/*
 * Drives ShowToast twice in one process, first with no notification service to reach and then,
 * where possible, with a working one, and reads the log to see what happened. The order matters
 * because the first call settles the kit's state for the whole process.
 */
#include "src/nimbrel_install/src/toast/system_toast.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "src/common/base/logger.h"
#include "src/kits/wintoast/testing/private_bus.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

using testing_support::ScopedEnvVar;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The kit is set up once per process: a failure is logged at every toast and not retried, even
// when a notification service turns up later.
TEST(SystemToastTest, FailedSetUpIsLoggedAndNotRetried) {
  platform::ScopedPrefixForTesting prefix;
  const std::filesystem::path runtime = prefix.path() / "run";
  std::filesystem::create_directories(runtime);
  base::Logger::Instance().Start("system_toast_test");
  {
    ScopedEnvVar no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // Points at the folder just created, which is empty, so no session bus socket can be found
    // there.
    ScopedEnvVar no_runtime("XDG_RUNTIME_DIR", runtime.c_str());
    ShowToast(L"Pelivo开始下载", L"text");
  }
  wintoast::testing::PrivateBus bus;
  wintoast::testing::FakeNotificationService service;
  // Where a private bus can't be started the second toast is still shown, so two failures are
  // expected in the log either way.
  if (wintoast::testing::PrivateBus::Available() && bus.Start(prefix.path()) &&
      service.Start(bus.address())) {
    ScopedEnvVar address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    ShowToast(L"Pelivo开始下载", L"text");
    EXPECT_TRUE(service.shown().empty());
  } else {
    ShowToast(L"Pelivo开始下载", L"text");
  }
  const std::filesystem::path log = base::Logger::Instance().path();
  base::Logger::Instance().Stop();
  const std::string text = testing_support::ReadFileText(log);
  EXPECT_EQ(Count(text, "[ShowToast]: WinToast::initialize fail"), 2u) << text;
  EXPECT_EQ(Count(text, "showToast fail"), 0u);
}

}  // namespace
}  // namespace nimbrel
