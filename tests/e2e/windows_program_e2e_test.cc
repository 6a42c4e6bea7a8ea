// Programs unpacked from archives made on Windows, and what the installer's children inherit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "src/common/base/logger.h"
#include "src/kits/sevenzip/bit7z_library.h"
#include "src/kits/sevenzip/bit_file_extractor.h"
#include "src/platform/prefix.h"
#include "src/platform/shell.h"
#include "src/testing/test_support.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/windows_7z.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::wstring kApp = L"C:\\Program Files\\Zedmont\\Nimbrel\\Application";

// Reads numbers until the first thing that is not one. A file that does not exist gives an empty
// list, so callers have to check for that before they judge the contents.
std::vector<int> DescriptorsIn(const fs::path& list) {
  std::ifstream in(list);
  std::vector<int> fds;
  for (int fd; in >> fd;)
    fds.push_back(fd);
  return fds;
}

// Takes one archive all the way from writing to running: 7zz lists it, the extractor unpacks it
// below the prefix's drive_c, and ShellOpen starts the script under its Windows path. Exit code 7
// and args.txt prove that the script itself ran.
TEST(WindowsArchiveTest, SetupUnpackedWithoutModeBitsRunsThroughShellOpen) {
  platform::ScopedPrefixForTesting prefix;
  const fs::path archive = prefix.path() / "component.7z";
  WriteWindows7z(archive,
                 {{"payload", true, ""},
                  {"Setup.exe", false,
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nexit 7\n"},
                  {"payload/README.txt", false, "demo"}});
  // What 7-Zip itself reads back: Windows attributes, no POSIX mode.
  const std::string listing =
      testing_support::RunCommandStdout("7zz l -slt " + archive.string()).output;
  EXPECT_THAT(listing, HasSubstr("Path = Setup.exe\n"));
  EXPECT_THAT(listing, HasSubstr("Attributes = A\n"));
  EXPECT_THAT(listing, Not(HasSubstr("-rw")));

  const fs::path out = platform::PrefixDir() / "drive_c" / "NimbrelData" / "Component" / "store";
  sevenzip::Bit7zLibrary library(SEVENZIP_PLUGIN_PATH);
  sevenzip::BitFileExtractor(library, sevenzip::BitFormat::SevenZip).extract(archive, out);
  struct stat st {};
  ASSERT_EQ(stat((out / "Setup.exe").c_str(), &st), 0);
  // With any execute bit set, the run below would prove nothing about files that lack one.
  ASSERT_EQ(st.st_mode & 0111, 0u) << "the archive must unpack without execute bits";
  EXPECT_EQ(ReadFile(out / "payload" / "README.txt"), "demo");

  platform::ShellOpenResult r = platform::ShellOpen(L"C:\\NimbrelData\\Component\\store\\Setup.exe",
                                                    L"--install \"1\" --quiet \"\" ", true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.exit_code, 7u);
  // The quotes are gone, the empty quoted argument survives as an empty last line, and the
  // trailing space adds no argument.
  EXPECT_EQ(ReadFile(out / "args.txt"), "--install\n1\n--quiet\n\n");
}

TEST(InstallerLogTest, TheLogFileIsCloseOnExec) {
  platform::ScopedPrefixForTesting prefix;
  base::Logger& logger = base::Logger::Instance();
  logger.Start("cloexec_probe");
  const fs::path log = logger.path();
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // The error_code overload yields an empty path for a descriptor that can't be resolved, so the
    // entry is skipped instead of ending the test with an exception.
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != log)
      continue;
    ++found;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  logger.Stop();
  // The flag is checked only on a match, so finding no descriptor must count as a failure too.
  EXPECT_EQ(found, 1);
}

class WindowsArchiveScenario : public InstallScenario {
 protected:
  // Packs the folder the way 7-Zip on Windows does and puts it on the server.
  void RepackForWindows(const std::string& name, const fs::path& dir) {
    WriteWindows7z(server_ / "files" / (name + ".7z"), Windows7zEntriesOf(dir));
    // The entry is updated only once the new archive is in place.
    UpdateComponentEntry(name);
  }
};

TEST_F(WindowsArchiveScenario, ComponentsFromArchivesMadeOnWindowsInstall) {
  for (const char* name : {"store", "box", "image"})
    RepackForWindows(name, StageComponent(name));
  RunResult r = RunInstaller({"--engine-type=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(fs::exists(Host(kApp + L"\\NimbrelLauncher.exe")));
  EXPECT_TRUE(fs::exists(Host(L"C:\\Program Files\\NimbrelBox\\README.txt")));
  EXPECT_TRUE(fs::exists(Host(L"C:\\Program Files\\Zedmont\\Nimbrel\\Image\\README.txt")));
  const std::string log = Log();
  size_t setups = 0;
  // Counts the matches by searching again from one past the last hit; store, box and image should
  // log one success each.
  for (size_t at = log.find("execute setup success"); at != std::string::npos;
       at = log.find("execute setup success", at + 1)) {
    ++setups;
  }
  EXPECT_EQ(setups, 3u);
}

// The store's Setup.exe (packed with its modes) first has a helper list what it inherited through
// the shell: the installer's log, downloads and sockets must not reach it.
TEST_F(WindowsArchiveScenario, SetupInheritsOnlyTheStandardStreams) {
  const fs::path stage = StageComponent("store");
  const std::string setup = ReadFile(stage / "Setup.exe");
  // The extra command goes in after the first line so that the "#!" line stays first. With
  // "#!/bin/sh" the newline is at 9 and the split at 10.
  const size_t first_line = setup.find('\n') + 1;
  // The script was read into memory above, because opening with trunc empties it. The temporary
  // stream closes at the end of the statement, so the whole text is on disk before RepackComponent
  // packs it.
  std::ofstream(stage / "Setup.exe", std::ios::trunc)
      << setup.substr(0, first_line)
      << "\"$NIMBREL_TEST_FD_LISTER\" list-fds \"$NIMBREL_TEST_FD_LIST\"\n"
      << setup.substr(first_line);
  RepackComponent("store", stage);
  const fs::path list = work_ / "setup-fds.txt";
  // The variables reach the script through the environment its parents pass on. They are removed
  // right after the run so that later tests in this process don't see them.
  setenv("NIMBREL_TEST_FD_LISTER", PLATFORM_TEST_CHILD, 1);
  setenv("NIMBREL_TEST_FD_LIST", list.c_str(), 1);
  RunResult r = RunInstaller({});
  unsetenv("NIMBREL_TEST_FD_LISTER");
  unsetenv("NIMBREL_TEST_FD_LIST");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<int> fds = DescriptorsIn(list);
  // An empty list would pass the loop below without checking anything, so the lister must have
  // written at least one descriptor.
  ASSERT_FALSE(fds.empty());
  for (int fd : fds) {
    EXPECT_LT(fd, 3) << "descriptor " << fd << " of the installer reached its setup program";
  }
}

}  // namespace
}  // namespace e2e
