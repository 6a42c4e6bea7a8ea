// ShellExecuteExW on the real Win32 API. Handlers are registered the Windows way, in the run's own
// registry (HKCR): http and a document type open the test child, which records what it got.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/process.h"
#include "src/platform/registry.h"
#include "src/platform/shell.h"
#include "src/platform/testing/win_test_util.h"
#include "src/platform/text.h"

namespace platform {
namespace {

using testing::ChildPath;
using ::testing::ElementsAre;
using testing::ScratchDir;
namespace fs = std::filesystem;

// Registers the test child as the handler for two URL schemes and one document type, then reads
// back what the child recorded. The record shows that the registered command ran and how the
// target was passed to it.
class ShellOpenWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_.File(L"opened.bin");
    // The handler's command: the child records its arguments ("%1" is the URL or document).
    const std::wstring command =
        QuoteArgument(ChildPath()) + L" record " + QuoteArgument(record_) + L" \"%1\"";
    // http and https are separate classes, so each needs its own command key. A failed ASSERT in
    // SetUp keeps the test body from running without its handler.
    for (const wchar_t* key : {L"http\\shell\\open\\command", L"https\\shell\\open\\command",
                               L"NimbrelTestDoc\\shell\\open\\command"}) {
      ASSERT_EQ(RegCreateKey(Hive::kClassesRoot, key), kRegOk);
      // The empty value name is the key's default value, which is where the shell looks for the
      // command.
      ASSERT_EQ(RegSetValue(Hive::kClassesRoot, key, L"", kRegSz, RegSzBytes(command)), kRegOk);
    }
    ASSERT_EQ(RegCreateKey(Hive::kClassesRoot, L".nimtestdoc"), kRegOk);
    // The extension's default value names the class, so opening a .nimtestdoc file leads to the
    // command under NimbrelTestDoc.
    ASSERT_EQ(
        RegSetValue(Hive::kClassesRoot, L".nimtestdoc", L"", kRegSz, RegSzBytes(L"NimbrelTestDoc")),
        kRegOk);
  }

  std::vector<std::string> Recorded() const {
    std::ifstream in(fs::path(record_), std::ios::binary);
    std::vector<std::string> out;
    std::string item;
    // Items end in a zero byte, so spaces and quotes inside an argument survive.
    while (std::getline(in, item, '\0'))
      out.push_back(item);
    return out;
  }

  ScratchDir dir_{L"shell"};
  std::wstring record_;
};

TEST_F(ShellOpenWinTest, WebUrlReachesItsRegisteredHandlerAsOneArgument) {
  const std::wstring url = L"https://example.com/a?x=1&y=2";
  // The parameters must not show up in the record, as a URL is opened with lpParameters null.
  ShellOpenResult r = ShellOpen(url, L"ignored params", true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_THAT(Recorded(), ElementsAre(WideToUtf8(url)));
}

TEST_F(ShellOpenWinTest, RefusesOtherSchemesAndMissingOrRelativeFiles) {
  struct Case {
    const wchar_t* target;
    uint32_t error;
  } cases[] = {
      {L"file:///C:/windows/win.ini", ERROR_ACCESS_DENIED},
      {L"javascript:alert(1)", ERROR_ACCESS_DENIED},
      {L"nimbrel://open", ERROR_ACCESS_DENIED},
      {L"ms-settings:", ERROR_ACCESS_DENIED},
      {L"C:\\no\\such\\file.txt", ERROR_FILE_NOT_FOUND},
      {L"notepad.exe", ERROR_FILE_NOT_FOUND},  // found along PATH by the shell: refused
      {L"", ERROR_INVALID_PARAMETER},
  };
  // ShellOpen checks in a fixed order: empty, scheme, then full path and existence. The drive
  // letter in C:\no\such\file.txt does not count as a scheme, so that target fails as not found,
  // not as denied.
  for (const Case& c : cases) {
    ShellOpenResult r = ShellOpen(c.target, L"", true);
    EXPECT_FALSE(r.ok) << WideToUtf8(c.target);
    EXPECT_EQ(r.error, c.error) << WideToUtf8(c.target);
  }
  EXPECT_FALSE(fs::exists(fs::path(record_)));  // no handler ran
}

TEST_F(ShellOpenWinTest, DocumentGoesToTheHandlerOfItsType) {
  const std::wstring doc = dir_.File(L"read me.nimtestdoc");
  // The file must exist before the call, or ShellOpen refuses it; the space in its name shows that
  // the quoted %1 keeps it whole.
  std::ofstream(fs::path(doc)) << "hello";
  ShellOpenResult r = ShellOpen(doc, L"", true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(Recorded(), ElementsAre(WideToUtf8(doc)));
}

TEST_F(ShellOpenWinTest, ProgramIsStartedWithItsParametersAndWaited) {
  const std::wstring out = dir_.File(L"exe-args.bin");
  ShellOpenResult r =
      ShellOpen(ChildPath(), L"record " + QuoteArgument(out) + L" \"two words\" x\\\"y", true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.exit_code, 0u);
  record_ = out;
  EXPECT_THAT(Recorded(), ElementsAre("two words", "x\"y"));

  r = ShellOpen(ChildPath(), L"exit 3", true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.exit_code, 3u);
  // The process handle is closed without waiting, so no exit code is read even though the child is
  // told to return 3.
  r = ShellOpen(ChildPath(), L"exit 3", false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.exit_code, std::nullopt);
}

}  // namespace
}  // namespace platform
