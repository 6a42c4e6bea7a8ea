#include <gtest/gtest.h>

#include <filesystem>

#include "src/common/base/logger.h"
#include "src/nimbrel_install/src/toast/system_toast.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Wine has no toast service: every toast logs the failed set-up, which is not retried, and the
// caller goes on.
TEST(SystemToastWinTest, WithoutToastServiceEveryToastLogsTheFailedSetUp) {
  base::Logger::Instance().Start("system_toast_test");
  ShowToast(L"Pelivo开始下载", L"Pelivo将为您在电脑上启动手机软件，请稍候");
  ShowToast(L"Pelivo开始下载", L"text");
  const std::filesystem::path log = base::Logger::Instance().path();
  base::Logger::Instance().Stop();
  const std::string text = testing_support::ReadFileText(log);
  EXPECT_EQ(Count(text, "[ShowToast]: WinToast::initialize fail"), 2u) << text;
  EXPECT_EQ(Count(text, "showToast fail"), 0u);
}

}  // namespace
}  // namespace nimbrel
