#include "src/kits/ipc/channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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
  chmod(prefix_.path().c_str(), 0755);  // let the other user reach the global sockets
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

// Another local user binds a socket named like the channel's receivers in the shared folder: it
// is passed over, and the real receiver still gets every message.
TEST_F(ChannelTest, ForeignSocketUnderTheChannelsNameIsNeverToldAnything) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  auto receiver = Channel::Connect("AppStore", Mode::kReceiver, Scope::kGlobal);
  ASSERT_TRUE(receiver);
  chmod(prefix_.path().c_str(), 0755);
  const std::string folder = Channel::SocketFolder(Scope::kGlobal);
  const std::string name = Channel::SocketStem("AppStore", Scope::kGlobal) + "1-1";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0 || chdir(folder.c_str()) != 0)
      _exit(3);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, name.c_str(), sizeof(addr.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      _exit(4);
    chmod(name.c_str(), 0666);
    (void)!write(ready[1], "r", 1);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[64];
    _exit(recv(fd, buf, sizeof(buf), 0) < 0 ? 0 : 1);  // 1: it heard something
  }
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(std::filesystem::exists(folder + "/" + name));
  ASSERT_TRUE(Channel::Connect("AppStore", Mode::kSender, Scope::kGlobal)->Send("nimbrel://x"));
  EXPECT_EQ(receiver->Receive(1s), "nimbrel://x");
  int status = 0;
  waitpid(squatter, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign socket received the message";
}

// Receivers whose queues are full (stalled, or bound only to soak up messages) cost one short
// wait per send in all, not one per receiver.
TEST_F(ChannelTest, FullReceiversDoNotHoldTheSender) {
  std::vector<std::unique_ptr<Channel>> stalled;
  for (int i = 0; i < 20; ++i)
    stalled.push_back(Channel::Connect("Busy", Mode::kReceiver, Scope::kLocal));
  auto sender = Channel::Connect("Busy", Mode::kSender, Scope::kLocal);
  // Fill every queue (the kernel keeps about ten datagrams per receiver).
  for (int i = 0; i < 12; ++i)
    sender->Send(std::string(32, 'x'));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    sender->Send("more");
  // Waiting for each receiver in turn would take 3 x 20 x kSendTimeout (30 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kSendTimeout + 2s);
  // A receiver that reads again gets messages again.
  while (stalled[0]->Receive(0ms)) {
  }
  EXPECT_TRUE(sender->Send("after"));
  EXPECT_EQ(stalled[0]->Receive(1s), "after");
}

// A receiver killed without closing leaves its socket file; senders clear it away.
TEST_F(ChannelTest, SocketOfAKilledReceiverIsRemoved) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto receiver = Channel::Connect("Left", Mode::kReceiver, Scope::kLocal);
    _exit(receiver ? 0 : 1);  // no destructor: the file stays
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string folder = Channel::SocketFolder(Scope::kLocal);
  auto count = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      n += e.path().filename().string().rfind(Channel::SocketStem("Left", Scope::kLocal), 0) == 0;
    return n;
  };
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(Channel::Connect("Left", Mode::kSender, Scope::kLocal)->Send("x"));
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace ipckit
