#include "src/platform/named_mutex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class NamedMutexTest : public ::testing::Test {
 protected:
  // Starts the child holding `name` and waits until it reports the mutex taken.
  std::unique_ptr<Process> StartHolder(const std::wstring& name) {
    const fs::path ready = prefix_.path() / "ready";
    fs::remove(ready);
    std::wstring line = QuoteArgument(ToWindowsPath(PLATFORM_TEST_CHILD)) + L" hold-mutex " +
                        QuoteArgument(name) + L" " + QuoteArgument(Utf8ToWide(ready.string()));
    auto p = StartProcess(L"", line, {}, nullptr);
    if (!p)
      return nullptr;
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) {
      if (p->Wait(std::chrono::milliseconds(10)))
        return nullptr;  // the child gave up
    }
    if (fs::exists(ready))
      return p;
    p->Terminate();
    p->WaitForever();
    return nullptr;
  }

  ScopedPrefixForTesting prefix_;
};

TEST_F(NamedMutexTest, CreateThenOpenInOneProcess) {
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
  EXPECT_TRUE(NamedMutex::OpenExisting(L"Global\\App.exe", &error));
  m.reset();
  EXPECT_FALSE(NamedMutex::OpenExisting(L"Global\\App.exe", &error));
  EXPECT_EQ(error, kErrorFileNotFound);
}

TEST_F(NamedMutexTest, ProbingNeverMakesCreateSeeAnExistingMutex) {
  uint32_t error = 0;
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(NamedMutex::OpenExisting(L"probe", &error));
  auto m = NamedMutex::Create(L"probe", true, &error);
  ASSERT_TRUE(m);
  EXPECT_EQ(error, 0u);
}

TEST_F(NamedMutexTest, LeakedMutexOutlivesItsHandle) {
  uint32_t error = 0;
  NamedMutex::Create(L"Global\\leaked", true, &error)->Leak();
  EXPECT_TRUE(NamedMutex::OpenExisting(L"Global\\leaked", &error));
}

TEST_F(NamedMutexTest, GlobalAndLocalNamespacesAreSeparate) {
  uint32_t error = 0;
  auto global = NamedMutex::Create(L"Global\\Same", true, &error);
  ASSERT_TRUE(global);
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
  mine.reset();

  ASSERT_TRUE(child->Terminate());
  ASSERT_EQ(child->Wait(std::chrono::seconds(10)), 128u + 9u);
  EXPECT_FALSE(NamedMutex::OpenExisting(name, &error));
  EXPECT_EQ(error, kErrorFileNotFound);
  mine = NamedMutex::Create(name, true, &error);
  ASSERT_TRUE(mine);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(mine->owned());
}

TEST(ElevationTest, MeansEffectiveRoot) {
  EXPECT_EQ(IsProcessElevated(), geteuid() == 0);
}

}  // namespace
}  // namespace platform
