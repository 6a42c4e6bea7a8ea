/*
 * Checks the start of a run both from outside and from within. The process tests run the
 * installer, plain or tailored, as a child process under a temporary prefix and judge it by exit
 * code, output and log text. The child works in the same prefix as the test, so a mutex held by
 * the test stops it and its log can be read back afterwards. The remaining tests call the mutex
 * and crash logger functions inside the test process itself.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "src/common/base/logger.h"
#include "src/nimbrel_install/src/boot/boot.h"
#include "src/nimbrel_install/src/boot/crash_logger.h"
#include "src/nimbrel_install/src/boot/single_instance.h"
#include "src/platform/named_mutex.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

using RunResult = testing_support::CommandResult;  // output holds stdout and stderr
using testing_support::RunCommand;

class InstallerProcessTest : public ::testing::Test {
 protected:
  // prefix_ is a member and so exists before SetUp runs; PrefixDir() already points at the
  // temporary folder. The one drive, C, has 100 GiB free (107374182400 bytes).
  void SetUp() override {
    // The same plain machine on every host.
    std::ofstream(platform::PrefixDir() / "drives.json")
        << R"({"C": {"disk_number": 0, "trim": false, "seek_penalty": true, "free_bytes": 107374182400}})";
  }
  // A copy of the installer carrying `json` as its install configuration.
  fs::path Tailor(const std::string& json) {
    fs::path cfg = prefix_.path() / "cfg.json";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // embed command reads it.
    std::ofstream(cfg) << json;
    fs::path out = prefix_.path() / "NimbrelInstaller.exe";
    RunResult r = RunCommand(std::string(TAILOR_EXE) + " embed --config " + cfg.string() +
                             " --in " + INSTALLER_EXE + " --out " + out.string());
    // EXPECT and not ASSERT: a fatal assertion cannot be used in a function that returns a value.
    // After a failed embed the path is still returned and the later checks fail too.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return out;
  }
  std::string Log() {
    // The log path is built as a Windows path under the temp folder and then mapped to the host
    // file inside the prefix.
    return testing_support::ReadFileText(
        *platform::ToHostPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp) +
                              L"\\Zedmont\\Nimbrel\\nimbrel_install.log"));
  }
  platform::ScopedPrefixForTesting prefix_;
  // The installer window needs a display; these runs have none, whatever the host has.
  testing_support::ScopedEnvVar no_display_{"DISPLAY", nullptr};
};

TEST_F(InstallerProcessTest, TailoredInstallerLogsItsConfigurationAndFolders) {
  // report_info is not among the keys ParseInstallConfig reads; it must do no harm and still show
  // up in the logged source text.
  const std::string json =
      R"({"channel_id":80000,"version":"3.0.0.1","report_info":{"source_id":9}})";
  fs::path exe = Tailor(json);
  RunResult r = RunCommand(exe.string());
  // No display for the window: a clear failure that names the silent mode.
  EXPECT_EQ(r.exit_code, kExitFrontEndUnavailable);
  EXPECT_THAT(r.output, HasSubstr("no display is available"));
  EXPECT_THAT(r.output, HasSubstr("--mode=2 installs silently"));
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("[Initialize]: [cmd]: " + exe.string()));
  EXPECT_THAT(log, HasSubstr("[InitInstallConfig]: install source: " + json));
  EXPECT_THAT(log, HasSubstr("install version: 3.0.0.1"));
  EXPECT_THAT(log, HasSubstr("set channel id: 80000"));
  EXPECT_THAT(log, HasSubstr("no display available for the installer window"));
  // The closing line is expected even though the front end could not start.
  EXPECT_THAT(log, HasSubstr(" log end\n"));

  // Covers both spellings of an option, --name=value and --name value. The origin 80000 in the log
  // shows that the embedded block was applied before the command line replaced it with 123.
  RunCommand(exe.string() + " --force-channel=123 --mode 1");
  log = Log();
  EXPECT_THAT(log, HasSubstr("[ForceChannel][Origin]:80000 [Force]: 123"));
  EXPECT_THAT(log, HasSubstr("[PullupType]: 1 [InstallMode]: 1"));
  // The channel is logged only while the product is not installed, which still holds because
  // neither run got as far as installing.
  EXPECT_THAT(log, HasSubstr("set channel id: 123"));
}

TEST_F(InstallerProcessTest, FromSourceWinsOverTheEmbeddedBlock) {
  fs::path exe = Tailor(R"({"channel_id":80000})");
  // The single quotes keep the JSON and its double quotes together as one argument.
  RunCommand(exe.string() + R"( '--from-source={"channel_id":5}')");
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr(R"(install source: {"channel_id":5})"));
  EXPECT_THAT(log, HasSubstr("set channel id: 5"));
}

TEST_F(InstallerProcessTest, UntailoredInstallerUsesTheDefaults) {
  RunCommand(INSTALLER_EXE);
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("[ReadInstallConfig]: compare magic failed."));
  // Without a block the JSON does not parse, InitInstallConfig returns early and the default
  // channel stays in place.
  EXPECT_THAT(log, HasSubstr("set channel id: 2000"));
}

// A second installer is a failure that scripts must see: it ends with 101, silently.
TEST_F(InstallerProcessTest, SecondSilentInstallerEndsWith101AndNoBox) {
  uint32_t error = 0;
  // This is the name used for install actions other than 1, which carries no channel. Error 0
  // below proves that the mutex is new and not left over from another holder.
  auto held = platform::NamedMutex::Create(L"Global\\NimbrelInstaller.exe", true, &error);
  ASSERT_TRUE(held);
  ASSERT_EQ(error, 0u);
  RunResult r = RunCommand(std::string(INSTALLER_EXE) + " --mode=2");
  EXPECT_EQ(r.exit_code, kExitAnotherInstaller);
  EXPECT_THAT(r.output, Not(HasSubstr("另一安装进程")));
  // The run must end at the mutex check, before it looks for a display.
  EXPECT_THAT(Log(), Not(HasSubstr("no display available")));
  held.reset();
  // Free again: the next run gets past the check (to the window front end, no display here).
  r = RunCommand(std::string(INSTALLER_EXE));
  EXPECT_EQ(r.exit_code, kExitFrontEndUnavailable);
}

// Only action 1 puts the channel into the name, and only there does elevation matter: without it
// the Global prefix is dropped.
TEST(SingleInstanceTest, MutexNames) {
  EXPECT_EQ(SingleInstanceMutexName(0, 2000, false), L"Global\\NimbrelInstaller.exe");
  EXPECT_EQ(SingleInstanceMutexName(2, 2000, true), L"Global\\NimbrelInstaller.exe");
  EXPECT_EQ(SingleInstanceMutexName(1, 80000, true), L"Global\\NimbrelInstaller.exe-80000");
  EXPECT_EQ(SingleInstanceMutexName(1, 80000, false), L"NimbrelInstaller.exe-80000");
}

// The first call creates the mutex for channel 1 and keeps it, so the same question asked again in
// this process finds it. Channel 2 has a name of its own and is free.
TEST(SingleInstanceTest, ChannelsOfDownloadOnlyRunsDoNotExcludeEachOther) {
  platform::ScopedPrefixForTesting prefix;
  EXPECT_FALSE(IsAnotherInstallerRunning(1, 1));
  EXPECT_TRUE(IsAnotherInstallerRunning(1, 1));
  EXPECT_FALSE(IsAnotherInstallerRunning(1, 2));
}

TEST(CrashLoggerTest, FirstChanceThrowAndFatalSignalEachWriteOneLine) {
  platform::ScopedPrefixForTesting prefix;
  base::Logger::Instance().Start("crash");
  fs::path log = base::Logger::Instance().path();
  // The logger must have started first, since its path is where the signal lines go. Throw lines
  // are written through the logger, signal lines through the crash logger's own descriptor on the
  // same file.
  InstallCrashLogger(log);
  try {
    throw std::runtime_error("caught inside");
  } catch (const std::exception&) {
  }
  // The signal is raised in a child because it ends the process. The child inherits the handler
  // and the open descriptor, so its line lands in the file the parent reads.
  pid_t child = fork();
  if (child == 0) {
    raise(SIGSEGV);
    // Reached only if the signal did not end the child; the normal exit then makes the WIFSIGNALED
    // check fail.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));  // normal handling went on after the line
  base::Logger::Instance().Stop();
  std::string text = testing_support::ReadFileText(log);
  // 3765269347 is 0xE06D7363, the code for a C++ throw, written although the exception was caught.
  EXPECT_THAT(text, HasSubstr("[ExceptionHandler]: Crash!!!, exception code: 3765269347, "
                              "exception address: 0x"));
  // 3221225477 is 0xC0000005, the code CodeOf gives for SIGSEGV.
  EXPECT_THAT(text, HasSubstr("[ExceptionHandler]: Crash!!!, exception code: 3221225477, "
                              "exception address: 0x"));
}

}  // namespace
}  // namespace nimbrel
