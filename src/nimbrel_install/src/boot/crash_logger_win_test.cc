#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/nimbrel_install/src/boot/crash_logger.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

std::wstring ChildPath() {
  return platform::JoinWindowsPath(platform::WindowsDirName(platform::GetModuleFileNameW()),
                                   L"crash_logger_test_child.exe");
}

std::optional<uint32_t> RunChild(const std::wstring& mode, const std::filesystem::path& log) {
  uint32_t error = 0;
  auto child = platform::StartProcess(ChildPath(),
                                      platform::QuoteArgument(ChildPath()) + L" " + mode + L" " +
                                          platform::QuoteArgument(log.wstring()),
                                      {}, &error);
  if (!child)
    return std::nullopt;
  return child->Wait(60s);
}

std::string CrashLine(unsigned long code) {
  return "[ExceptionHandler]: Crash!!!, exception code: " + std::to_string(code) +
         ", exception address: 0x";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class CrashLoggerWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("crash_logger_test_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// Each crash ends the child the way it would have ended anyway and leaves its lines in the log,
// which the run's earlier lines stay in front of.
TEST_F(CrashLoggerWinTest, EveryKindOfCrashWritesItsLine) {
  struct Case {
    const wchar_t* mode;
    std::optional<uint32_t> exit_code;  // none: any, as long as the child ends
    std::vector<unsigned long> codes;   // a line each, at least
  } cases[] = {
      {L"access-violation", kAccessViolationCode, {kAccessViolationCode}},
      // The throw first-chance, then the terminate that ends the run (whose handler rethrows to
      // name the exception: one more throw line).
      {L"uncaught-throw", 3, {kGccCxxExceptionCode, kFatalAppExitCode}},
      // A thread without room for its handler would die without a line.
      // How the thread's overflow then ends the run differs (Wine ends just the thread).
      {L"thread-overflow", std::nullopt, {0xC00000FD}},
  };
  for (const Case& c : cases) {
    const std::filesystem::path log = dir_ / (std::wstring(c.mode) + L".log");
    SCOPED_TRACE(log.string());
    std::ofstream(log, std::ios::binary) << "earlier line\n";
    const std::optional<uint32_t> exit_code = RunChild(c.mode, log);
    ASSERT_TRUE(exit_code);
    if (c.exit_code) {
      EXPECT_EQ(*exit_code, *c.exit_code);
    }
    const std::string text = testing_support::ReadFileText(log);
    EXPECT_EQ(text.rfind("earlier line\n[", 0), 0u) << text;
    for (unsigned long code : c.codes)
      EXPECT_GE(Count(text, CrashLine(code)), 1u) << code << "\n" << text;
  }
}

// An exception thrown and caught is still one line, and the run goes on to its normal end.
TEST_F(CrashLoggerWinTest, CaughtThrowWritesOneLineAndTheRunGoesOn) {
  const std::filesystem::path log = dir_ / "caught.log";
  EXPECT_EQ(RunChild(L"caught-throw", log), 0u);
  const std::string text = testing_support::ReadFileText(log);
  EXPECT_EQ(Count(text, CrashLine(kGccCxxExceptionCode)), 1u) << text;
  EXPECT_EQ(Count(text, "Crash!!!"), 1u) << text;
}

}  // namespace
}  // namespace nimbrel
