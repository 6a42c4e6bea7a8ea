/*
 * Pins the text that client ids turn into, first directly and then through the mutex and channel
 * names built on it. An id that is declared but nameless, such as 10007, must give the same
 * "UNKNOWN" as one outside the enum.
 */
#include "src/common/ipc/client_type.h"

#include <gtest/gtest.h>

#include "src/common/ipc/ipc_names.h"

namespace ipc {
namespace {

TEST(ClientTypeTest, NamesFromTheTable) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "UNKNOWN"},
      {10001, "AppStore"},
      {10002, "Emulator"},
      {10003, "Service"},
      {10004, "Update"},
      {10005, "Uninstall"},
      {10006, "Assistant"},
      {10007, "UNKNOWN"},
      {10008, "Installer"},
      {10009, "Launcher"},
      {10010, "VirtualFileSystem"},
      {10011, "InstallerDownloader"},
      {10015, "kAiAssistant"},
      {20001, "PcplvSdk"},
      {70001, "Netbar"},
      {10012, "UNKNOWN"},
      {-1, "UNKNOWN"},
      {99999, "UNKNOWN"},
  };
  for (const auto& [id, name] : cases)
    EXPECT_EQ(ClientTypeName(id), name) << id;
}

// Only the mutex name carries its namespace as a prefix; for channels the scope is passed
// separately when connecting.
TEST(ClientTypeTest, ReadinessAndChannelNames) {
  EXPECT_EQ(ReadinessName(kClientInstaller, true), L"Global\\nimbrel_ipc_inited_Installer");
  EXPECT_EQ(ReadinessName(kClientAppStore, false), L"nimbrel_ipc_inited_AppStore");
  EXPECT_EQ(ChannelName(kClientPcplvSdk), "PcplvSdk");
}

}  // namespace
}  // namespace ipc
