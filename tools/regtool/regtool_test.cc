// Runs the real nimbrel-reg binary against a test prefix and checks what the registry holds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/platform/prefix.h"
#include "src/platform/registry.h"

// POSIX leaves this declaration to the program. Reg passes it on so that the tool inherits the
// test's environment.
extern char** environ;

namespace {

using platform::Hive;
using ::testing::HasSubstr;

struct RunResult {
  // Stays -1 when the tool could not be started or was ended by a signal, which no check can
  // mistake for the tool's own 0 or 1.
  int code = -1;
  std::string out;
  std::string err;
};

// Reads to end of file and closes fd. The end comes only when no write end is open any more, so
// the caller must close its own copy first.
std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs the tool once with input as its whole standard input, and collects exit code and both
// outputs. The order matters: close the child's pipe ends, send the input, close it, drain both
// outputs, then wait.
RunResult Reg(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), NIMBREL_REG_BIN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the tool. If it inherited the write end of its
  // own input, it would never see that input end. The copies made by dup2 below lose the flag, so
  // 0, 1 and 2 stay open.
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // These pointers lead into the strings of args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copies by now. Keeping the write ends open here would make Drain wait
  // forever.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }
  // Written in one go before any output is read, so input has to stay small enough for the pipe's
  // buffer.
  if (!input.empty())
    (void)!write(in[1], input.data(), input.size());
  // Gives the tool end of input, which Confirm takes as a refusal instead of waiting.
  close(in[1]);
  // Both outputs are drained at once: read one after the other, the tool could block on a full
  // error pipe while the test waits for its standard output.
  std::thread drain_err([&] { r.err = Drain(err[0]); });
  r.out = Drain(out[0]);
  drain_err.join();
  int status = 0;
  // Waiting comes after draining, since a tool stuck on a full pipe would never exit.
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// GoogleTest builds a new fixture for each test, so each one has its own prefix object and relies
// on no keys from another.
class RegToolTest : public ::testing::Test {
 protected:
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(RegToolTest, EveryTypeRoundTripsThroughAddQueryDelete) {
  const struct {
    const char* type;
    const char* data;
    // Kept apart from data because printing normalises: 4294967295 comes back as 0xffffffff and
    // 00ff10 as 00FF10.
    const char* shown;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"REG_SZ", "C:\\Program Files\\Zedmont", "C:\\Program Files\\Zedmont",
       platform::RegSzBytes(L"C:\\Program Files\\Zedmont")},
      {"REG_SZ", "\xe4\xb8\xad\xe6\x96\x87 1.0", "\xe4\xb8\xad\xe6\x96\x87 1.0",
       platform::RegSzBytes(L"\u4e2d\u6587 1.0")},
      {"REG_EXPAND_SZ", "%TEMP%\\x", "%TEMP%\\x", platform::RegSzBytes(L"%TEMP%\\x")},
      {"REG_DWORD", "0x10", "0x10", {0x10, 0, 0, 0}},
      {"REG_DWORD", "4294967295", "0xffffffff", {0xff, 0xff, 0xff, 0xff}},
      {"REG_QWORD", "2000", "0x7d0", {0xd0, 0x07, 0, 0, 0, 0, 0, 0}},
      {"REG_BINARY", "00ff10", "00FF10", {0x00, 0xff, 0x10}},
      {"REG_MULTI_SZ", "a\\0b", "a\\0b", {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
  };
  const std::string key = "HKLM\\SOFTWARE\\Zedmont\\Nimbrel";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    RunResult add = Reg({"add", key, "/v", "Value", "/t", c.type, "/d", c.data, "/f"});
    ASSERT_EQ(add.code, 0) << add.err;

    // Reads the stored bytes directly, since a mistake made the same way in encoding and printing
    // would cancel out in the query below. The different case of key and value name shows that
    // lookup ignores case.
    platform::RegValue raw;
    ASSERT_EQ(
        platform::RegQueryValue(Hive::kLocalMachine, L"Software\\zedmont\\nimbrel", L"value", &raw),
        platform::kRegOk);
    EXPECT_EQ(raw.data, c.bytes);

    RunResult query = Reg({"query", key, "/v", "VALUE"});
    ASSERT_EQ(query.code, 0) << query.err;
    // The key is echoed as typed, with its root in long form, but the value name is printed as
    // stored: "Value", although "VALUE" was asked for.
    EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zedmont\\Nimbrel\n    Value    " +
                             std::string(c.type) + "    " + c.shown + "\n\n");

    RunResult del = Reg({"delete", key, "/v", "Value", "/f"});
    ASSERT_EQ(del.code, 0) << del.err;
    EXPECT_EQ(
        platform::RegQueryValue(Hive::kLocalMachine, L"Software\\Zedmont\\Nimbrel", L"Value", &raw),
        platform::kRegNotFound);
  }
}

TEST_F(RegToolTest, QueryListsValuesAndSubkeys) {
  // Creates the inner key first, and its parents along with it; the next command then gives the
  // parent a default value.
  ASSERT_EQ(Reg({"add", "HKEY_CURRENT_USER\\Software\\Zedmont\\Nimbrel\\Nimbrel", "/v", "Version",
                 "/d", "5.2.0.1", "/f"})
                .code,
            0);
  ASSERT_EQ(Reg({"add", "HKCU\\Software\\Zedmont\\Nimbrel", "/ve", "/d", "root", "/f"}).code, 0);
  RunResult q = Reg({"query", "hkcu\\software\\zedmont\\nimbrel"});
  ASSERT_EQ(q.code, 0) << q.err;
  // The subkey appears by name only, without its Version value, because /s is absent. The typed
  // part keeps its lower case while the subkey's own name keeps the case it was created with.
  EXPECT_EQ(q.out,
            "\nHKEY_CURRENT_USER\\software\\zedmont\\nimbrel\n"
            "    (Default)    REG_SZ    root\n"
            "\nHKEY_CURRENT_USER\\software\\zedmont\\nimbrel\\Nimbrel\n");
  // Version sits two levels below this key, so finding it needs more than one step of recursion.
  RunResult all = Reg({"query", "HKCU\\Software\\Zedmont", "/s"});
  EXPECT_THAT(all.out, HasSubstr("    Version    REG_SZ    5.2.0.1\n"));
}

TEST_F(RegToolTest, FailuresExitWithOne) {
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\Missing"}).code, 1);
  RunResult missing = Reg({"query", "HKLM\\Software", "/v", "Missing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("unable to find"));
  // The number stops at z, and the rest makes EncodeData refuse it.
  EXPECT_EQ(Reg({"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_DWORD", "/d", "12z", "/f"}).code,
            1);
  // One more than 32 bits can hold; it parses as a 64-bit number and fails the DWORD limit.
  EXPECT_EQ(
      Reg({"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_DWORD", "/d", "0x100000000", "/f"})
          .code,
      1);
  // Three digits do not make whole bytes.
  EXPECT_EQ(
      Reg({"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_BINARY", "/d", "abc", "/f"}).code, 1);
  EXPECT_EQ(Reg({"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_WHATEVER", "/f"}).code, 1);
  EXPECT_EQ(Reg({"add", "HKXX\\Software\\X", "/f"}).code, 1);
  // The root of a hive is refused even with /f.
  EXPECT_EQ(Reg({"delete", "HKLM", "/f"}).code, 1);
  // The key is fine here, so the failure comes from the choice of verb after parsing.
  EXPECT_EQ(Reg({"frobnicate", "HKLM\\Software"}).code, 1);
  EXPECT_EQ(Reg({}).code, 1);
}

TEST_F(RegToolTest, OverwriteAndDeleteAskWithoutForce) {
  const std::string key = "HKLM\\Software\\Ask";
  ASSERT_EQ(Reg({"add", key, "/v", "v", "/d", "one", "/f"}).code, 0);
  EXPECT_EQ(Reg({"add", key, "/v", "v", "/d", "two"}, "n\n").code, 1);
  EXPECT_EQ(Reg({"add", key, "/v", "v", "/d", "two"}).code, 1);  // no answer: nothing changes
  // Still "one" after a spoken refusal and a missing answer.
  EXPECT_THAT(Reg({"query", key, "/v", "v"}).out, HasSubstr("REG_SZ    one\n"));
  EXPECT_EQ(Reg({"add", key, "/v", "v", "/d", "two"}, "yes\n").code, 0);
  EXPECT_THAT(Reg({"query", key, "/v", "v"}).out, HasSubstr("REG_SZ    two\n"));
  EXPECT_EQ(Reg({"delete", key}, "no\n").code, 1);
  // The refusal must come before any part of the tree is deleted.
  EXPECT_TRUE(platform::RegKeyExists(Hive::kLocalMachine, L"Software\\Ask"));
}

TEST_F(RegToolTest, DeleteWithoutValueRemovesTheWholeTree) {
  // Two branches of different depth, so the deletion has to go down several levels and also across
  // siblings.
  for (const char* k : {"HKCR\\nimbrel\\shell\\open\\command", "HKCR\\nimbrel\\DefaultIcon"}) {
    ASSERT_EQ(Reg({"add", k, "/ve", "/d", "x", "/f"}).code, 0);
  }
  // HKCR shows the keys under Software\Classes of the local machine hive, so a key written through
  // one is found through the other.
  EXPECT_TRUE(platform::RegKeyExists(Hive::kLocalMachine, L"Software\\Classes\\nimbrel\\shell"));
  RunResult del = Reg({"delete", "HKCR\\nimbrel", "/f"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_FALSE(platform::RegKeyExists(Hive::kClassesRoot, L"nimbrel"));
  // Deleting a key directly below the root must leave the root in place.
  EXPECT_TRUE(platform::RegKeyExists(Hive::kClassesRoot, L""));
  EXPECT_EQ(Reg({"delete", "HKCR\\nimbrel", "/f"}).code, 1);
}

// A hive that is no database at all: the tool says which file it set aside and goes on with a
// fresh hive instead of answering "not found" forever.
TEST_F(RegToolTest, DamagedHiveIsSetAsideAndNamed) {
  // HKCU is kept in user.db, so the commands below must use that hive to meet the damage.
  const std::filesystem::path hive = platform::PrefixDir() / "registry" / "user.db";
  ASSERT_EQ(Reg({"add", "HKCU\\Software\\Old", "/v", "v", "/d", "x", "/f"}).code, 0);
  // These are SQLite's write-ahead log and its shared index. Left in place, the log could supply
  // good pages and hide the damage.
  std::filesystem::remove(hive.string() + "-wal");
  std::filesystem::remove(hive.string() + "-shm");
  // The stream is a temporary, closed at the end of this statement, so the junk is on disk before
  // the tool starts.
  std::ofstream(hive, std::ios::trunc) << std::string(8192, 'Z');
  RunResult add = Reg({"add", "HKCU\\Software\\New", "/v", "v", "/d", "y", "/f"});
  EXPECT_EQ(add.code, 0) << add.err;
  EXPECT_THAT(add.err, HasSubstr("WARNING: registry database " + hive.string() + " is damaged"));
  EXPECT_THAT(add.err, HasSubstr("moved it to " + hive.string() + ".damaged-"));
  EXPECT_THAT(Reg({"query", "HKCU\\Software\\New", "/v", "v"}).out, HasSubstr("REG_SZ    y"));
  int aside = 0;
  // rfind from position 0 matches only at the start of the name, and each match adds one. Exactly
  // one is expected, since the query just before must not set aside the fresh hive as well.
  for (const auto& e : std::filesystem::directory_iterator(hive.parent_path()))
    aside += e.path().filename().string().rfind("user.db.damaged-", 0) == 0;
  EXPECT_EQ(aside, 1);
  // The next run finds a sound hive and says nothing more.
  RunResult again = Reg({"query", "HKCU\\Software\\New"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, "");
}

// A hive that cannot be opened at all is named in the error.
TEST_F(RegToolTest, UnopenableHiveIsNamedInTheError) {
  // The file behind HKLM, which the query below has to open.
  const std::filesystem::path hive = platform::PrefixDir() / "registry" / "machine.db";
  std::filesystem::create_directories(hive);  // a folder where the file should be
  RunResult q = Reg({"query", "HKLM\\Software", "/v", "x"});
  EXPECT_EQ(q.code, 1);
  // The store's own message must replace the usual "unable to find" text, which would wrongly
  // suggest a missing value.
  EXPECT_THAT(q.err, HasSubstr("ERROR: registry database " + hive.string() + " cannot be opened"));
}

// Scripts of the demo product reach drives other than C: through the tool.
TEST_F(RegToolTest, HostPathFollowsTheDrivesOfThePrefix) {
  // The relative path "d" is taken from the prefix directory, as the expected output shows.
  std::ofstream(platform::PrefixDir() / "drives.json") << R"({"D": {"path": "d"}})";
  RunResult d = Reg({"hostpath", "D:\\Games\\Nimbrel"});
  EXPECT_EQ(d.code, 0) << d.err;
  // No such folder is ever created, so the tool must translate the path without requiring it to
  // exist.
  EXPECT_EQ(d.out, (platform::PrefixDir() / "d" / "Games" / "Nimbrel").string() + "\n");
  // Q is not among the configured drives.
  EXPECT_EQ(Reg({"hostpath", "Q:\\Nowhere"}).code, 1);
}

}  // namespace
