// The Unix socket transport: channels per prefix, senders of other users, sockets left behind.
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

#include "src/kits/ipc/channel.h"
#include "src/platform/prefix.h"

namespace ipckit {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so no two tests share a prefix_. Channels held in
// a test body are destroyed before prefix_ is.
class ChannelPosixTest : public ::testing::Test {
 protected:
  platform::ScopedPrefixForTesting prefix_;
};

TEST_F(ChannelPosixTest, ChannelsAreSeparatedByPrefix) {
  auto receiver = Channel::Connect("Installer", Mode::kReceiver, Scope::kLocal);
  ASSERT_TRUE(receiver);
  {
    // The receiver is already bound under the outer prefix; only the sender is looked up while
    // this second one is active.
    platform::ScopedPrefixForTesting other_prefix;
    EXPECT_FALSE(Channel::Connect("Installer", Mode::kSender, Scope::kLocal)->Send("prefix"));
  }
  // The failed send shows only what the sender saw. This shows that nothing reached the queue
  // either, at the cost of the full 50 ms.
  EXPECT_EQ(receiver->Receive(50ms), std::nullopt);
}

TEST_F(ChannelPosixTest, DropsMessagesFromAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to send as another user";
  auto receiver = Channel::Connect("guarded", Mode::kReceiver, Scope::kGlobal);
  ASSERT_TRUE(receiver);
  chmod(prefix_.path().c_str(), 0755);  // let the other user reach the global sockets
  // The child inherits the bound receiver, so it must leave through _exit: running the inherited
  // destructors there would clean up what the parent still uses.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(3);
    auto sender = Channel::Connect("guarded", Mode::kSender, Scope::kGlobal);
    _exit(sender && sender->Send("from nobody") ? 0 : 4);
  }
  int status = 0;
  // Waiting for the child first means the message is already queued when Receive runs, so an empty
  // result can't be a matter of timing.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);                  // the transport took it...
  EXPECT_EQ(receiver->Receive(200ms), std::nullopt);  // ...but the receiver dropped it
  // The count tells a message that arrived and was dropped from one that never arrived.
  EXPECT_EQ(receiver->rejected_count(), 1u);
  ASSERT_TRUE(Channel::Connect("guarded", Mode::kSender, Scope::kGlobal)->Send("from root"));
  EXPECT_EQ(receiver->Receive(1s), "from root");
}

// Another local user binds a socket named like the channel's receivers in the shared folder: it
// is passed over, and the real receiver still gets every message.
TEST_F(ChannelPosixTest, ForeignSocketUnderTheChannelsNameIsNeverToldAnything) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  auto receiver = Channel::Connect("AppStore", Mode::kReceiver, Scope::kGlobal);
  ASSERT_TRUE(receiver);
  chmod(prefix_.path().c_str(), 0755);
  const std::string folder = Channel::SocketFolder(Scope::kGlobal);
  const std::string name = Channel::SocketStem("AppStore", Scope::kGlobal) + "1-1";
  // The pipe holds the parent back until the foreign socket is bound; a send before that would
  // pass without testing anything.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    close(ready[0]);
    // The folder is entered after the switch of user, which works only because of the chmod of the
    // prefix above.
    if (setgid(65534) != 0 || setuid(65534) != 0 || chdir(folder.c_str()) != 0)
      _exit(3);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A bare file name is enough after the chdir, and keeps a long folder path out of the small
    // sun_path array.
    std::strncpy(addr.sun_path, name.c_str(), sizeof(addr.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      _exit(4);
    chmod(name.c_str(), 0666);
    (void)!write(ready[1], "r", 1);
    // Silence for one second makes recv fail, which becomes exit code 0.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[64];
    _exit(recv(fd, buf, sizeof(buf), 0) < 0 ? 0 : 1);  // 1: it heard something
  }
  // With the parent's write end closed, a child that exits early makes the read return 0 and fail
  // the assertion instead of blocking forever.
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

// A receiver killed without closing leaves its socket file; senders clear it away.
TEST_F(ChannelPosixTest, SocketOfAKilledReceiverIsRemoved) {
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
  // rfind with position 0 matches only at the start of the file name, so each entry that begins
  // with the stem adds 1.
  auto count = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      n += e.path().filename().string().rfind(Channel::SocketStem("Left", Scope::kLocal), 0) == 0;
    return n;
  };
  EXPECT_EQ(count(), 1);
  // This send has two jobs: it reports that nobody listens, and it removes the dead socket, which
  // is why the count is taken before and after it.
  EXPECT_FALSE(Channel::Connect("Left", Mode::kSender, Scope::kLocal)->Send("x"));
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace ipckit
