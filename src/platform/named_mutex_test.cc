/*
 * Exercises NamedMutex and IsProcessElevated inside a temporary prefix, first with several handles
 * in one process, then with child processes that hold, open or race for the same name. Children
 * answer through files under the prefix, and the fixture polls for those files before a test goes
 * on, so each check runs against a known state. Tests that kill a child also wait for it to end
 * before looking at the mutex again. The elevation test forks by itself and reads the answer from
 * an exit code.
 */
#include "src/platform/named_mutex.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own prefix, so names used by one test are not seen by the next. Children
// kept in children_ are stopped in TearDown, before the members, and with them the prefix, are
// destroyed.
class NamedMutexTest : public ::testing::Test {
 protected:
  // Starts the child holding `name` and waits until it reports the mutex taken.
  std::unique_ptr<Process> StartHolder(const std::wstring& name) {
    const fs::path ready = prefix_.path() / "ready";
    // A file left by an earlier holder would end the wait below at once, before the new child has
    // the mutex.
    fs::remove(ready);
    std::wstring line = QuoteArgument(ToWindowsPath(PLATFORM_TEST_CHILD)) + L" hold-mutex " +
                        QuoteArgument(name) + L" " + QuoteArgument(Utf8ToWide(ready.string()));
    auto p = StartProcess(L"", line, {}, nullptr);
    if (!p)
      return nullptr;
    // Up to 1000 waits of 10 ms, about ten seconds. Waiting on the process rather than sleeping
    // also notices a child that exits early.
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) {
      if (p->Wait(std::chrono::milliseconds(10)))
        return nullptr;  // the child gave up
    }
    // The loop also ends when its count runs out, so the file decides. A child that never reported
    // is ended and waited for, so it cannot take the mutex later.
    if (fs::exists(ready))
      return p;
    p->Terminate();
    p->WaitForever();
    return nullptr;
  }

  // Starts a child running `command` NAME FILE [extra] and keeps it in children_.
  Process* StartChild(const std::string& command,
                      const std::wstring& name,
                      const fs::path& file,
                      const std::wstring& extra = L"") {
    std::wstring line = QuoteArgument(ToWindowsPath(PLATFORM_TEST_CHILD)) + L" " +
                        Utf8ToWide(command) + L" " + QuoteArgument(name) + L" " +
                        QuoteArgument(Utf8ToWide(file.string()));
    if (!extra.empty())
      line += L" " + QuoteArgument(extra);
    auto p = StartProcess(L"", line, {}, nullptr);
    if (!p)
      return nullptr;
    // The vector owns the process. The returned pointer stays good when the vector grows, because
    // only the unique_ptr moves, and it dies with StopChildren.
    children_.push_back(std::move(p));
    return children_.back().get();
  }

  // What a create-mutex child wrote ("<error> <owned>"), once it is there.
  static std::string WaitForResult(const fs::path& file) {
    // Gives up after 2000 sleeps of 5 ms, about ten seconds. The stream then fails to open and the
    // result is an empty string, which callers treat as no answer.
    for (int i = 0; i < 2000 && !fs::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits after each Terminate, so the children have ended when this returns. A second call finds
  // an empty list, so a test may call it before TearDown does.
  void StopChildren() {
    for (auto& child : children_) {
      child->Terminate();
      child->WaitForever();
    }
    children_.clear();
  }
  void TearDown() override { StopChildren(); }

  ScopedPrefixForTesting prefix_;
  std::vector<std::unique_ptr<Process>> children_;
};

TEST_F(NamedMutexTest, CreateThenOpenInOneProcess) {
  // Starts from a value no call here should give, so the check below proves that the failed open
  // wrote its error.
  uint32_t error = 99;
  EXPECT_FALSE(NamedMutex::OpenExisting(L"Global\\App.exe", &error));
  EXPECT_EQ(error, kErrorFileNotFound);

  auto m = NamedMutex::Create(L"Global\\App.exe", true, &error);
  ASSERT_TRUE(m);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(m->owned());

  auto opened = NamedMutex::OpenExisting(L"Global\\App.exe", &error);
  EXPECT_TRUE(opened);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(opened->owned());

  auto second = NamedMutex::Create(L"Global\\App.exe", true, &error);
  ASSERT_TRUE(second);  // a handle even when it already exists
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_FALSE(second->owned());

  // Closing the handles that do not hold it keeps it alive; closing the holder frees it.
  opened.reset();
  second.reset();
  // The handle opened here is a temporary that closes at the end of the statement, so m is the
  // only one left for the next step.
  EXPECT_TRUE(NamedMutex::OpenExisting(L"Global\\App.exe", &error));
  m.reset();
  EXPECT_FALSE(NamedMutex::OpenExisting(L"Global\\App.exe", &error));
  EXPECT_EQ(error, kErrorFileNotFound);
}

TEST_F(NamedMutexTest, ProbingNeverMakesCreateSeeAnExistingMutex) {
  uint32_t error = 0;
  // A failed open must leave nothing behind that a later Create would take for an existing mutex.
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(NamedMutex::OpenExisting(L"probe", &error));
  auto m = NamedMutex::Create(L"probe", true, &error);
  ASSERT_TRUE(m);
  EXPECT_EQ(error, 0u);
}

TEST_F(NamedMutexTest, LeakedMutexOutlivesItsHandle) {
  uint32_t error = 0;
  // The returned handle is destroyed at the end of this statement, so the open below can only
  // succeed because of Leak.
  NamedMutex::Create(L"Global\\leaked", true, &error)->Leak();
  EXPECT_TRUE(NamedMutex::OpenExisting(L"Global\\leaked", &error));
}

TEST_F(NamedMutexTest, GlobalAndLocalNamespacesAreSeparate) {
  uint32_t error = 0;
  auto global = NamedMutex::Create(L"Global\\Same", true, &error);
  ASSERT_TRUE(global);
  // Only the global object exists so far, so both spellings of the local name must miss it.
  EXPECT_FALSE(NamedMutex::OpenExisting(L"Same", &error));
  EXPECT_FALSE(NamedMutex::OpenExisting(L"Local\\Same", &error));
  auto local = NamedMutex::Create(L"Local\\Same", true, &error);
  ASSERT_TRUE(local);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(NamedMutex::OpenExisting(L"Same", &error));  // no prefix means local
  // Names are case-sensitive, as kernel object names are.
  EXPECT_FALSE(NamedMutex::OpenExisting(L"Global\\SAME", &error));
}

TEST_F(NamedMutexTest, NamesCannotLeaveTheirFolderAndModesAreFixed) {
  // This mask would turn 0644 into 0600 and 0755 into 0700, so the mode checks below pass only if
  // the modes are set regardless of it. It is restored before the first ASSERT, which could leave
  // the test early.
  const mode_t old_umask = umask(0077);
  uint32_t error = 0;
  auto a = NamedMutex::Create(L"Global\\..\\..\\escape/../x", true, &error);
  auto b = NamedMutex::Create(L"Local\\..", true, &error);
  umask(old_umask);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  const fs::path objects = prefix_.path() / "objects";
  const fs::path local = objects / ("session-" + std::to_string(getuid()));
  size_t global_files = 0;
  // Walks the whole prefix, not just the two expected folders, so a lock file that strayed
  // elsewhere within it is caught.
  for (const auto& entry : fs::recursive_directory_iterator(prefix_.path())) {
    if (entry.path().extension() != ".lock")
      continue;
    const fs::path parent = entry.path().parent_path();
    EXPECT_TRUE(parent == objects / "global" || parent == local) << entry.path();
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    if (parent == objects / "global") {
      ++global_files;
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    } else {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  // Without this count the loop would also pass if it had met no global lock file at all.
  EXPECT_EQ(global_files, 1u);
  struct stat st {};
  ASSERT_EQ(stat((objects / "global").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(local.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutexTest, HeldByChildUntilItIsKilled) {
  const std::wstring name = L"Global\\NimbrelInstaller.exe";
  auto child = StartHolder(name);
  ASSERT_TRUE(child);

  uint32_t error = 0;
  EXPECT_TRUE(NamedMutex::OpenExisting(name, &error));
  EXPECT_EQ(error, 0u);
  auto mine = NamedMutex::Create(name, true, &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->owned());
  // An open handle keeps the object alive even without owning it, so this one must go before the
  // child is killed or the open below would still succeed.
  mine.reset();

  ASSERT_TRUE(child->Terminate());
  // Death by signal 9 is reported as 128 + 9 = 137.
  ASSERT_EQ(child->Wait(std::chrono::seconds(10)), 128u + 9u);
  EXPECT_FALSE(NamedMutex::OpenExisting(name, &error));
  EXPECT_EQ(error, kErrorFileNotFound);
  mine = NamedMutex::Create(name, true, &error);
  ASSERT_TRUE(mine);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(mine->owned());
}

TEST_F(NamedMutexTest, AHandleThatDoesNotOwnKeepsTheObjectAfterTheOwnerDies) {
  const std::wstring name = L"Global\\TPharoxClient_KEY";
  auto owner = StartHolder(name);
  ASSERT_TRUE(owner);
  Process* opener = StartChild("open-mutex", name, prefix_.path() / "opened");
  ASSERT_TRUE(opener);
  // The opener must have reported before the owner is killed, otherwise the object could vanish
  // between the two.
  ASSERT_FALSE(WaitForResult(prefix_.path() / "opened").empty());
  ASSERT_TRUE(owner->Terminate());
  owner->WaitForever();

  // The opener's handle still holds the object: a new process finds it, and does not own it.
  ASSERT_TRUE(StartChild("create-mutex", name, prefix_.path() / "third"));
  // 183 is the already-exists error, and 0 means the new handle does not own the mutex.
  EXPECT_EQ(WaitForResult(prefix_.path() / "third"), "183 0");
  uint32_t error = 0;
  auto mine = NamedMutex::OpenExisting(name, &error);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->owned());
  // Abandoned by the process that ended, so a handle holder may take it.
  EXPECT_TRUE(mine->Wait(std::chrono::seconds(5)));
  EXPECT_TRUE(mine->owned());

  // Gone once the last handle anywhere is closed.
  StopChildren();
  EXPECT_TRUE(NamedMutex::OpenExisting(name, &error));
  mine.reset();
  EXPECT_FALSE(NamedMutex::OpenExisting(name, &error));
  EXPECT_EQ(error, kErrorFileNotFound);
  auto fresh = NamedMutex::Create(name, true, &error);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(fresh->owned());
}

TEST_F(NamedMutexTest, ProcessesRacingToCreateSeeExactlyOneCreator) {
  constexpr int kRounds = 3;
  constexpr int kRacers = 6;
  for (int round = 0; round < kRounds; ++round) {
    // Racers of earlier rounds stay in children_ until TearDown, so each round needs a fresh name
    // to have a creator again.
    const std::wstring name = L"Global\\race-" + std::to_wstring(round);
    const fs::path go = prefix_.path() / ("go-" + std::to_string(round));
    std::vector<fs::path> results;
    for (int i = 0; i < kRacers; ++i) {
      results.push_back(prefix_.path() / ("r" + std::to_string(round) + "-" + std::to_string(i)));
      ASSERT_TRUE(StartChild("create-mutex", name, results.back(), Utf8ToWide(go.string())));
    }
    // The go file appears only after all six racers of the round have been started.
    std::ofstream(go).put('1');
    int created = 0;
    int existed = 0;
    for (const fs::path& r : results) {
      const std::string result = WaitForResult(r);
      // Adds one for a match. With six racers the totals must be 1 and 5; a missing or different
      // answer counts in neither and fails the round.
      created += result == "0 1";
      existed += result == "183 0";
    }
    EXPECT_EQ(created, 1) << "round " << round;
    EXPECT_EQ(existed, kRacers - 1) << "round " << round;
  }
}

TEST_F(NamedMutexTest, OwnershipPassesByReleaseAndWait) {
  uint32_t error = 0;
  auto first = NamedMutex::Create(L"Local\\owned", true, &error);
  auto second = NamedMutex::OpenExisting(L"Local\\owned", &error);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->owned());
  // Both handles are in one thread, yet the second must time out: ownership here belongs to the
  // handle.
  EXPECT_FALSE(second->Wait(std::chrono::milliseconds(30)));
  EXPECT_FALSE(second->Release());
  EXPECT_TRUE(first->Release());
  EXPECT_FALSE(first->owned());
  EXPECT_TRUE(second->Wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(first->Wait(std::chrono::milliseconds(0)));
  // Not owned at creation when not asked; a later wait takes it.
  auto unowned = NamedMutex::Create(L"Local\\later", false, &error);
  ASSERT_TRUE(unowned);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(unowned->owned());
  EXPECT_TRUE(NamedMutex::OpenExisting(L"Local\\later", &error));
  EXPECT_TRUE(unowned->Wait(std::chrono::milliseconds(0)));
}

// The prefix's owner is its administrator, as in a Wine prefix; root always is.
TEST_F(NamedMutexTest, ElevatedMeansRootOrTheOwnerOfThePrefix) {
  EXPECT_TRUE(IsProcessElevated());  // this test made the prefix
  if (geteuid() != 0)
    return;  // another user's view needs root to set up
  passwd* nobody = getpwnam("nobody");
  // Falls back to 65534 when the system has no such account.
  const uid_t other = nobody ? nobody->pw_uid : 65534;
  const gid_t other_group = nobody ? nobody->pw_gid : 65534;
  // The child runs as `other`; its answer comes back as its exit code.
  auto elevated_as_other = [&]() -> int {
    pid_t pid = fork();
    if (pid == 0) {
      // Groups go first and the user ID last, because after giving up root the process may no
      // longer change its groups.
      if (setgroups(0, nullptr) != 0 || setresgid(other_group, other_group, other_group) != 0 ||
          setresuid(other, other, other) != 0) {
        // _exit skips the exit handlers copied from the test process. Codes 3 and 4 mark a failed
        // setup and cannot be mistaken for the answers 20 and 21.
        _exit(3);
      }
      execl(PLATFORM_TEST_CHILD, PLATFORM_TEST_CHILD, "elevated", static_cast<char*>(nullptr));
      _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(elevated_as_other(), 21);  // root's prefix, seen by another user
  // Only the owner of the prefix folder changes between the two runs, so the different answer must
  // come from it.
  ASSERT_EQ(chown(prefix_.path().c_str(), other, other_group), 0);
  EXPECT_EQ(elevated_as_other(), 20);  // that user's own prefix
  EXPECT_TRUE(IsProcessElevated());    // root stays elevated in it
}

}  // namespace
}  // namespace platform
