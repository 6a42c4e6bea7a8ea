// The receive path across real processes of different users (Linux).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "src/common/ipc/client_type.h"
#include "src/common/ipc/testing/peer_process.h"
#include "src/platform/prefix.h"

namespace ipc {
namespace {

using testing::ReadLines;
using testing::WaitForLines;

std::set<std::string> Names(const std::vector<Json>& lines) {
  std::set<std::string> names;
  for (const Json& line : lines)
    names.insert(line.at("data").value("n", ""));
  return names;
}

class IpcProcessPosixTest : public ::testing::Test {
 protected:
  platform::ScopedPrefixForTesting prefix_;
  std::filesystem::path dir() const { return prefix_.path(); }
};

TEST_F(IpcProcessPosixTest, PacketFromAnotherUserIsDropped) {
  if (geteuid() != 0)
    GTEST_SKIP() << "sending as another user needs root";
  auto peer = testing::StartReceiver(dir(), {kClientInstaller, "global", {kMsgAppState}, ""});
  ASSERT_TRUE(peer);
  // Receivers are socket files in the prefix: the other user must be able to reach them.
  chmod(dir().c_str(), 0755);
  auto send_args = [](const std::string& n) {
    return std::vector<std::string>{"send",
                                    "--from=10001",
                                    "--to=10008",
                                    "--msg=50001",
                                    "--data={\"n\":\"" + n + "\"}",
                                    "--flags=0x0101"};
  };
  // The transport takes it (exit 0); the receiver drops it for its sender's uid.
  ASSERT_EQ(testing::RunPeer(send_args("nobody"), 65534), 0);
  ASSERT_EQ(testing::RunPeer(send_args("root")), 0);
  ASSERT_TRUE(WaitForLines(
      peer->out, [](const std::vector<Json>& lines) { return Names(lines).count("root") > 0; }));
  EXPECT_EQ(Names(ReadLines(peer->out)), std::set<std::string>{"root"});
}

}  // namespace
}  // namespace ipc
