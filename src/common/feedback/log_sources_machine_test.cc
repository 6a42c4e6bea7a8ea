#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "src/common/env/testing/machine.h"
#include "src/common/feedback/log_sources.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace feedback {
namespace {

class LogSourcesMachineTest : public ::testing::Test {
 protected:
  std::filesystem::path Host(const std::wstring& p) { return *platform::ToHostPath(p); }
  env::testing::MachineTest machine_;
};

TEST_F(LogSourcesMachineTest, ListsEverySourceInOrderWithoutFollowingLinks) {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  const auto component = Host(loc.GetDataPath()) / "Component";
  std::filesystem::create_directories(component / "engine" / "plugins");
  std::filesystem::create_directories(component / "elsewhere");
  std::filesystem::create_directory_symlink(component / "elsewhere", component / "link");
  const auto store = Host(loc.GetComponentFolder(base::kComponentStore));
  std::filesystem::create_directories(store / "5.1.2.3");
  std::filesystem::create_directories(store / "tmp");

  std::vector<std::wstring> prefixes;
  for (const LogSource& s : ListLogSources())
    prefixes.push_back(s.prefix);
  ASSERT_GE(prefixes.size(), 3u);
  // The walk's own order is the file system's; what matters is which folders it found.
  std::vector<std::wstring> setup(prefixes.begin(), prefixes.begin() + 3);
  std::sort(setup.begin(), setup.end());
  EXPECT_EQ(setup, (std::vector<std::wstring>{L"[setup-elsewhere]", L"[setup-engine]",
                                              L"[setup-plugins]"}));
  std::vector<std::wstring> rest(prefixes.begin() + 3, prefixes.end());
  EXPECT_EQ(rest, (std::vector<std::wstring>{
                      L"[nimbrel-5.1.2.3]",
                      L"[nbox]",
                      L"[image]",
                      L"[qev]",
                      L"[temp-uninstall]",
                      L"[temp-launcher]",
                      L"[temp-install]",
                      L"[temp-dxdiag]",
                      L"[temp-PC_PLV_SDK]",
                      L"[temp-vfs]",
                      L"[temp-win10menu]",
                      L"[temp-win11menu]",
                      L"[temp-silent_process]",
                      L"[render]",
                      L"[vorta]",
                      L"[cloud_sdk]",
                      L"[context_menu]",
                  }));
}

}  // namespace
}  // namespace feedback
