#include "src/kits/ipc/channel.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/platform/prefix.h"

namespace ipckit {
namespace {

using namespace std::chrono_literals;

class ChannelTest : public ::testing::Test {
 protected:
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(ChannelTest, DeliversTextWithoutItsNul) {
  auto receiver = Channel::Connect("Installer", Mode::kReceiver, Scope::kLocal);
  auto sender = Channel::Connect("Installer", Mode::kSender, Scope::kLocal);
  ASSERT_TRUE(receiver && sender);
  ASSERT_TRUE(sender->Send("{\"a\":1}"));
  ASSERT_TRUE(sender->Send(""));
  EXPECT_EQ(receiver->Receive(1s), "{\"a\":1}");
  EXPECT_EQ(receiver->Receive(1s), "");
  EXPECT_EQ(receiver->Receive(50ms), std::nullopt);
}

TEST_F(ChannelTest, EveryReceiverOfTheChannelGetsTheMessage) {
  auto first = Channel::Connect("PcplvSdk", Mode::kReceiver, Scope::kGlobal);
  auto second = Channel::Connect("PcplvSdk", Mode::kReceiver, Scope::kGlobal);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(Channel::Connect("PcplvSdk", Mode::kSender, Scope::kGlobal)->Send("x"));
  EXPECT_EQ(first->Receive(1s), "x");
  EXPECT_EQ(second->Receive(1s), "x");
}

TEST_F(ChannelTest, SendWithoutReceiversFails) {
  auto sender = Channel::Connect("AppStore", Mode::kSender, Scope::kGlobal);
  EXPECT_FALSE(sender->Send("x"));
  {
    auto receiver = Channel::Connect("AppStore", Mode::kReceiver, Scope::kGlobal);
    EXPECT_TRUE(sender->Send("x"));
  }
  EXPECT_FALSE(sender->Send("x"));  // the closed receiver is gone
}

TEST_F(ChannelTest, ChannelsAreSeparatedByNameScopeAndPrefix) {
  auto receiver = Channel::Connect("Installer", Mode::kReceiver, Scope::kLocal);
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(Channel::Connect("installer", Mode::kSender, Scope::kLocal)->Send("name"));
  EXPECT_FALSE(Channel::Connect("Installer", Mode::kSender, Scope::kGlobal)->Send("scope"));
  {
    platform::ScopedPrefixForTesting other_prefix;
    EXPECT_FALSE(Channel::Connect("Installer", Mode::kSender, Scope::kLocal)->Send("prefix"));
  }
  EXPECT_EQ(receiver->Receive(50ms), std::nullopt);
}

TEST_F(ChannelTest, CarriesLargeMessagesAndRefusesOversizedOnes) {
  auto receiver = Channel::Connect("big", Mode::kReceiver, Scope::kLocal);
  auto sender = Channel::Connect("big", Mode::kSender, Scope::kLocal);
  for (size_t size : {size_t{64 * 1024}, kMaxMessageSize}) {
    std::string text(size, 'a');
    text.back() = 'z';
    ASSERT_TRUE(sender->Send(text)) << size;
    EXPECT_EQ(receiver->Receive(1s), text) << size;
  }
  EXPECT_FALSE(sender->Send(std::string(kMaxMessageSize + 1, 'a')));
}

TEST_F(ChannelTest, BurstLargerThanTheQueueArrivesInOrder) {
  auto receiver = Channel::Connect("burst", Mode::kReceiver, Scope::kLocal);
  std::thread producer([] {
    auto sender = Channel::Connect("burst", Mode::kSender, Scope::kLocal);
    for (int i = 0; i < 200; ++i)
      sender->Send(std::to_string(i));
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(receiver->Receive(5s), std::to_string(i));
  }
  producer.join();
}

TEST_F(ChannelTest, InterruptWakesAWaitingReceive) {
  auto receiver = Channel::Connect("wake", Mode::kReceiver, Scope::kLocal);
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    receiver->Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver->Receive(30s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  waker.join();
  EXPECT_EQ(receiver->Receive(30s), std::nullopt);  // stays interrupted
}

TEST_F(ChannelTest, SenderCannotReceive) {
  auto sender = Channel::Connect("x", Mode::kSender, Scope::kLocal);
  EXPECT_EQ(sender->Receive(10ms), std::nullopt);
}

TEST_F(ChannelTest, DropsMessagesFromAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to send as another user";
  auto receiver = Channel::Connect("guarded", Mode::kReceiver, Scope::kGlobal);
  ASSERT_TRUE(receiver);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(3);
    auto sender = Channel::Connect("guarded", Mode::kSender, Scope::kGlobal);
    _exit(sender && sender->Send("from nobody") ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);                  // the transport took it...
  EXPECT_EQ(receiver->Receive(200ms), std::nullopt);  // ...but the receiver dropped it
  EXPECT_EQ(receiver->rejected_count(), 1u);
  ASSERT_TRUE(Channel::Connect("guarded", Mode::kSender, Scope::kGlobal)->Send("from root"));
  EXPECT_EQ(receiver->Receive(1s), "from root");
}

}  // namespace
}  // namespace ipckit
