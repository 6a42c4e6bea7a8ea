/*
 * Checks the channel behaviour that callers can rely on whatever the transport: a message goes to
 * each receiver bound to the same name and scope, in order and whole, and a send succeeds when at
 * least one of them took it. Receivers have to be connected before the send, since nothing is kept
 * for later ones. Tests that overfill a queue send from a second thread, because a full queue
 * makes the sender wait for the reader. Absence is checked with short timeouts, arrival with long
 * ones that normally end early.
 */
#include "src/kits/ipc/channel.h"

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
  // An empty text is a real message: it arrives as "", which differs from the nullopt of a
  // timeout.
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
  // One sender is used throughout: receivers are looked up at each send, so its result follows
  // them as they come and go.
  auto sender = Channel::Connect("AppStore", Mode::kSender, Scope::kGlobal);
  EXPECT_FALSE(sender->Send("x"));
  {
    auto receiver = Channel::Connect("AppStore", Mode::kReceiver, Scope::kGlobal);
    EXPECT_TRUE(sender->Send("x"));
  }
  EXPECT_FALSE(sender->Send("x"));  // the closed receiver is gone
}

TEST_F(ChannelTest, ChannelsAreSeparatedByNameAndScope) {
  auto receiver = Channel::Connect("Installer", Mode::kReceiver, Scope::kLocal);
  ASSERT_TRUE(receiver);
  // The names differ only in the case of the first letter, so they must not be folded together.
  EXPECT_FALSE(Channel::Connect("installer", Mode::kSender, Scope::kLocal)->Send("name"));
  EXPECT_FALSE(Channel::Connect("Installer", Mode::kSender, Scope::kGlobal)->Send("scope"));
  EXPECT_EQ(receiver->Receive(50ms), std::nullopt);
}

TEST_F(ChannelTest, CarriesLargeMessagesAndRefusesOversizedOnes) {
  auto receiver = Channel::Connect("big", Mode::kReceiver, Scope::kLocal);
  auto sender = Channel::Connect("big", Mode::kSender, Scope::kLocal);
  for (size_t size : {size_t{64 * 1024}, kMaxMessageSize}) {
    std::string text(size, 'a');
    // The different last letter exposes a message whose tail was lost or overwritten.
    text.back() = 'z';
    ASSERT_TRUE(sender->Send(text)) << size;
    EXPECT_EQ(receiver->Receive(1s), text) << size;
  }
  // The limit itself is accepted in the loop above; one byte more is refused.
  EXPECT_FALSE(sender->Send(std::string(kMaxMessageSize + 1, 'a')));
}

// More of the largest messages than a queue holds at once, each distinct, none torn.
TEST_F(ChannelTest, StreamOfLargestMessagesArrivesIntact) {
  auto receiver = Channel::Connect("stream", Mode::kReceiver, Scope::kLocal);
  ASSERT_TRUE(receiver);
  // Each message has its own length, filler and end letters. For i = 2 it is kMaxMessageSize - 14
  // bytes of 'c' with a 'C' at both ends, so a mix of two messages or a shifted start shows up.
  auto message = [](int i) {
    std::string text(kMaxMessageSize - static_cast<size_t>(i) * 7, static_cast<char>('a' + i));
    text.front() = text.back() = static_cast<char>('A' + i);
    return text;
  };
  std::thread producer([&] {
    auto sender = Channel::Connect("stream", Mode::kSender, Scope::kLocal);
    for (int i = 0; i < 12; ++i)
      sender->Send(message(i));
  });
  for (int i = 0; i < 12; ++i) {
    std::optional<std::string> got = receiver->Receive(5s);
    ASSERT_TRUE(got) << i;
    // The size is compared first, and the text through a plain bool, so a failure doesn't print a
    // huge string.
    ASSERT_EQ(got->size(), message(i).size()) << i;
    EXPECT_TRUE(*got == message(i)) << i;
  }
  producer.join();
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
    // The pause gives the main thread time to be waiting inside Receive already.
    std::this_thread::sleep_for(100ms);
    receiver->Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver->Receive(30s), std::nullopt);
  // Ten seconds lies far above the 100 ms delay and far below the 30 s timeout, so passing means
  // the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  waker.join();
  EXPECT_EQ(receiver->Receive(30s), std::nullopt);  // stays interrupted
}

TEST_F(ChannelTest, SenderCannotReceive) {
  auto sender = Channel::Connect("x", Mode::kSender, Scope::kLocal);
  // The call is turned down because of the channel's mode, not because its queue is empty.
  EXPECT_EQ(sender->Receive(10ms), std::nullopt);
}

// Receivers whose queues are full (stalled, or bound only to soak up messages) cost one short
// wait per send in all, not one per receiver.
TEST_F(ChannelTest, FullReceiversDoNotHoldTheSender) {
  // Nobody reads from these until the end of the test, so their queues only fill up.
  std::vector<std::unique_ptr<Channel>> stalled;
  for (int i = 0; i < 20; ++i)
    stalled.push_back(Channel::Connect("Busy", Mode::kReceiver, Scope::kLocal));
  auto sender = Channel::Connect("Busy", Mode::kSender, Scope::kLocal);
  // Fill every queue: a send fails once none of them has room.
  int sends = 0;
  // In the Windows ring, sixteen of these take at most 4 x kMaxMessageSize + 80 bytes with their
  // frames and ending NULs, so they fit. The cap of 100 stops the loop if sends never fail.
  while (sender->Send(std::string(kMaxMessageSize / 4, 'x')))
    ASSERT_LT(++sends, 100);
  const auto start = std::chrono::steady_clock::now();
  // The results don't matter here, only the time: each send may use up kSendTimeout once.
  for (int i = 0; i < 3; ++i)
    sender->Send("more");
  // Waiting for each receiver in turn would take 3 x 20 x kSendTimeout (30 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kSendTimeout + 2s);
  // A receiver that reads again gets messages again.
  while (stalled[0]->Receive(0ms)) {
  }
  // Only the first receiver was drained. One with room is enough for success, though the other 19
  // are still full.
  EXPECT_TRUE(sender->Send("after"));
  EXPECT_EQ(stalled[0]->Receive(1s), "after");
}

}  // namespace
}  // namespace ipckit
