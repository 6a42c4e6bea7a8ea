// The shared-memory transport: object names, receivers in other processes, slots freed by a
// killed receiver, and the limit on receivers per channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "src/kits/ipc/channel.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"

namespace ipckit {
namespace {

using namespace std::chrono_literals;

// The helper program is expected in the same folder as the running test executable.
std::wstring ChildPath() {
  return platform::JoinWindowsPath(platform::WindowsDirName(platform::GetModuleFileNameW()),
                                   L"ipc_kit_test_child.exe");
}

// Gives nullopt when the child could not be started. The arguments are appended as they are, so a
// caller must quote any that hold spaces or quotes.
std::optional<uint32_t> RunChild(const std::wstring& args) {
  uint32_t error = 0;
  auto child = platform::StartProcess(
      ChildPath(), platform::QuoteArgument(ChildPath()) + L" " + args, {}, &error);
  if (!child)
    return std::nullopt;
  return child->Wait(30s);
}

// Opening never creates the mapping, so the probe can't claim the slot itself. The handle is
// closed at once, since an open one would keep the name taken.
bool SlotTaken(std::string_view name, int slot) {
  HANDLE h =
      OpenFileMappingW(FILE_MAP_READ, FALSE, Channel::SlotName(name, Scope::kLocal, slot).c_str());
  if (h)
    CloseHandle(h);
  return h != nullptr;
}

TEST(ChannelWinTest, ObjectNamesHaveOneNamespaceAndNoOtherBackslash) {
  // Too long and too full of backslashes to serve as an object name directly, so it passes only if
  // the name is hashed.
  const std::string path_like =
      "C:\\Program Files\\Nimbrel\\nimbrel_install.exe-" + std::string(300, 'g');
  struct Case {
    std::string name;
    Scope scope;
    const wchar_t* prefix;
  } cases[] = {{"AppStore", Scope::kGlobal, L"Global\\"},
               {"AppStore", Scope::kLocal, L"Local\\"},
               {path_like, Scope::kGlobal, L"Global\\"}};
  for (const Case& c : cases) {
    // The longest case is 7 characters for the Global prefix, 12 for the fixed part, 32 hash
    // digits, a dash and "31": 54 in all.
    const std::wstring name = Channel::SlotName(c.name, c.scope, 31);
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << c.name;
    // The search starts behind the prefix, whose own backslash is the one allowed.
    EXPECT_EQ(name.find(L'\\', wcslen(c.prefix)), std::wstring::npos) << c.name;
    EXPECT_LT(name.size(), 64u) << c.name;
  }
  EXPECT_NE(Channel::SlotName("AppStore", Scope::kLocal, 0),
            Channel::SlotName("appstore", Scope::kLocal, 0));
  EXPECT_NE(Channel::SlotName("AppStore", Scope::kLocal, 0),
            Channel::SlotName("AppStore", Scope::kLocal, 1));
}

TEST(ChannelWinTest, SenderInAnotherProcessReachesTheReceiver) {
  auto receiver = Channel::Connect("Crossing", Mode::kReceiver, Scope::kLocal);
  ASSERT_TRUE(receiver);
  // The child has already ended when this returns; the message stays in the ring because the
  // receiver holds the memory open.
  EXPECT_EQ(RunChild(L"send Crossing \"{\\\"a\\\": 1}\""), 0u);
  EXPECT_EQ(receiver->Receive(5s), "{\"a\": 1}");
  EXPECT_EQ(RunChild(L"send Elsewhere x"), 1u);  // nobody receives there
}

// A receiver whose process ends without closing anything leaves nothing behind: its slot is
// free again and senders find no receiver.
TEST(ChannelWinTest, KilledReceiverFreesItsSlot) {
  ASSERT_EQ(RunChild(L"receive-and-die Left"), 0u);
  EXPECT_FALSE(SlotTaken("Left", 0));
  EXPECT_FALSE(Channel::Connect("Left", Mode::kSender, Scope::kLocal)->Send("x"));
  auto receiver = Channel::Connect("Left", Mode::kReceiver, Scope::kLocal);
  ASSERT_TRUE(receiver);
  // Bind tries the slots from 0 upwards, so the new receiver gets the freed one.
  EXPECT_TRUE(SlotTaken("Left", 0));
  ASSERT_TRUE(Channel::Connect("Left", Mode::kSender, Scope::kLocal)->Send("y"));
  EXPECT_EQ(receiver->Receive(1s), "y");
}

TEST(ChannelWinTest, ReceiversBeyondTheSlotsAreRefusedUntilOneCloses) {
  std::vector<std::unique_ptr<Channel>> receivers;
  for (int i = 0; i < Channel::kMaxReceivers; ++i) {
    receivers.push_back(Channel::Connect("Crowded", Mode::kReceiver, Scope::kLocal));
    ASSERT_TRUE(receivers.back()) << i;
  }
  EXPECT_FALSE(Channel::Connect("Crowded", Mode::kReceiver, Scope::kLocal));
  // A slot in the middle is freed, so the next Bind has to pass over the taken ones before it.
  receivers[5].reset();
  auto late = Channel::Connect("Crowded", Mode::kReceiver, Scope::kLocal);
  ASSERT_TRUE(late);
  ASSERT_TRUE(Channel::Connect("Crowded", Mode::kSender, Scope::kLocal)->Send("all"));
  // Send is true as soon as one receiver took the message, so the reused slot and the last slot
  // are each checked.
  EXPECT_EQ(late->Receive(1s), "all");
  EXPECT_EQ(receivers.back()->Receive(1s), "all");
}

}  // namespace
}  // namespace ipckit
