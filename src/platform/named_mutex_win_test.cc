// Named mutexes on the real Win32 API, with a child process holding one. Where Windows differs
// from the Linux build (ownership belongs to a thread), the tests say so.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "src/platform/named_mutex.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/testing/win_test_util.h"
#include "src/platform/text.h"

namespace platform {
namespace {

using testing::ChildPath;
using testing::ScratchDir;
using namespace std::chrono_literals;

std::wstring UniqueName(const wchar_t* base) {
  return std::wstring(base) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(::GetTickCount64());
}

// Starts the child holding `name` and waits until it says so.
std::unique_ptr<Process> StartHolder(const ScratchDir& dir, const std::wstring& name) {
  const std::wstring ready = dir.File(L"ready");
  auto p = StartProcess(ChildPath(),
                        QuoteArgument(ChildPath()) + L" hold-mutex " + QuoteArgument(name) + L" " +
                            QuoteArgument(ready),
                        {}, nullptr);
  if (!p)
    return nullptr;
  for (int i = 0; i < 1000 && !PathExists(ready); ++i) {
    if (p->Wait(10ms))
      return nullptr;
  }
  return PathExists(ready) ? std::move(p) : nullptr;
}

TEST(NamedMutexWinTest, CreateOpenAndTheObjectsLifetime) {
  for (const wchar_t* base : {L"nimbrel-test", L"Global\\nimbrel-test", L"Local\\nimbrel-test"}) {
    const std::wstring name = UniqueName(base);
    SCOPED_TRACE(WideToUtf8(name));
    uint32_t error = 1;
    auto first = NamedMutex::Create(name, true, &error);
    ASSERT_TRUE(first);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(first->owned());
    auto second = NamedMutex::Create(name, true, &error);
    ASSERT_TRUE(second);
    EXPECT_EQ(error, kErrorAlreadyExists);
    EXPECT_FALSE(second->owned());  // the owner request is ignored for an existing object
    auto opened = NamedMutex::OpenExisting(name, &error);
    ASSERT_TRUE(opened);
    EXPECT_EQ(error, 0u);
    first.reset();
    second.reset();
    EXPECT_TRUE(NamedMutex::OpenExisting(name, &error));  // `opened` still keeps it
    opened.reset();
    EXPECT_FALSE(NamedMutex::OpenExisting(name, &error));
    EXPECT_EQ(error, kErrorFileNotFound);
  }
}

TEST(NamedMutexWinTest, LeakedMutexOutlivesItsHandle) {
  const std::wstring name = UniqueName(L"Global\\nimbrel-leak");
  uint32_t error = 0;
  NamedMutex::Create(name, true, &error)->Leak();
  EXPECT_TRUE(NamedMutex::OpenExisting(name, &error));
}

TEST(NamedMutexWinTest, GlobalAndLocalNamespacesAreSeparate) {
  const std::wstring name = UniqueName(L"nimbrel-ns");
  uint32_t error = 1;
  auto global = NamedMutex::Create(L"Global\\" + name, false, &error);
  ASSERT_TRUE(global);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(NamedMutex::OpenExisting(name, &error));
  auto local = NamedMutex::Create(name, false, &error);
  ASSERT_TRUE(local);
  EXPECT_EQ(error, 0u);
  // Local\ is the session namespace that a plain name is in.
  EXPECT_TRUE(NamedMutex::OpenExisting(L"Local\\" + name, &error));
}

TEST(NamedMutexWinTest, HeldByChildUntilItIsKilledThenAbandonedToTheWaiter) {
  ScratchDir dir(L"mutex");
  const std::wstring name = UniqueName(L"Global\\nimbrel-held");
  auto child = StartHolder(dir, name);
  ASSERT_TRUE(child);
  uint32_t error = 0;
  auto handle = NamedMutex::OpenExisting(name, &error);
  ASSERT_TRUE(handle) << error;
  EXPECT_FALSE(handle->Wait(100ms));
  auto again = NamedMutex::Create(name, true, &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_FALSE(again->owned());
  child->Terminate();
  child->WaitForever();
  EXPECT_TRUE(handle->Wait(5s));  // abandoned by the ended owner: ours now
  EXPECT_TRUE(handle->owned());
  EXPECT_TRUE(handle->Release());
  EXPECT_FALSE(handle->Release());
}

// Ownership passes between threads by Release and Wait. Windows ties ownership to the thread (the
// Linux build to the handle): a second handle on the owning thread would simply get it.
TEST(NamedMutexWinTest, OwnershipPassesByReleaseAndWaitBetweenThreads) {
  const std::wstring name = UniqueName(L"nimbrel-pass");
  uint32_t error = 0;
  auto mine = NamedMutex::Create(name, true, &error);
  ASSERT_TRUE(mine && mine->owned());
  bool early = true;
  bool late = false;
  std::thread other([&] {
    uint32_t e = 0;
    auto theirs = NamedMutex::OpenExisting(name, &e);
    if (!theirs)
      return;
    early = theirs->Wait(50ms);
    late = theirs->Wait(10s);
    theirs->Release();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(mine->Release());
  other.join();
  EXPECT_FALSE(early);
  EXPECT_TRUE(late);
  EXPECT_TRUE(mine->Wait(1s));  // released again by the other thread
  auto same_thread = NamedMutex::Create(name, false, &error);
  EXPECT_TRUE(same_thread->Wait(0ms));  // the thread already owns it
}

// Global objects can be opened by everyone, but only the creator's side may change who can.
TEST(NamedMutexWinTest, GlobalObjectsLetEveryoneWaitButNotRewriteTheirRights) {
  const std::wstring name = UniqueName(L"Global\\nimbrel-dacl");
  uint32_t error = 0;
  auto m = NamedMutex::Create(name, false, &error);
  ASSERT_TRUE(m);
  HANDLE h = OpenMutexW(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  DWORD need = 0;
  GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<unsigned char> sd(need ? need : 1);
  ASSERT_TRUE(GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd.data(), need, &need));
  CloseHandle(h);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::wstring sddl = text;
  LocalFree(text);
  EXPECT_NE(sddl.find(L";;;WD)"), std::wstring::npos) << WideToUtf8(sddl);
  EXPECT_NE(sddl.find(L"(A;;0x100001;;;WD)"), std::wstring::npos) << WideToUtf8(sddl);
}

TEST(NamedMutexWinTest, ElevationIsTheTokens) {
  auto p = StartProcess(ChildPath(), QuoteArgument(ChildPath()) + L" elevated", {}, nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->WaitForever(), IsProcessElevated() ? 20u : 21u);
}

}  // namespace
}  // namespace platform
