// Tests on machines described through <prefix>/system.json (and the personality's host
// programs): the Linux build only.
#include "src/common/env/security_software.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/env/testing/machine.h"

namespace env {
namespace {

using testing::DescribeMachine;
using testing::MachineTest;

TEST(SecuritySoftwareTest, InstallerReadsWhatTheStoreStored) {
  MachineTest machine;
  DescribeMachine(R"({"antivirus": ["360安全卫士", "火绒"]})");
  EXPECT_EQ(GetSecuritySoftwareType(), 0);  // not stored yet: 0, not cached
  const std::wstring root = base::ProductLocations::Instance().root_key();
  EXPECT_FALSE(
      base::RegQwordExists(root, L"SecuritySoftwareType"));  // the installer computes nothing
  ComputeSecuritySoftwareType();
  EXPECT_EQ(GetSecuritySoftwareType(), 10010);
  base::WriteRegQword(base::Hive::kLocalMachine, root, L"SecuritySoftwareType", 1);
  EXPECT_EQ(GetSecuritySoftwareType(), 10010);  // cached
}

TEST(SecuritySoftwareTest, StoreComputesOnItsOwnThread) {
  MachineTest machine;
  SetHostProgramNameForTesting(L"NimbrelStore.exe");
  DescribeMachine(R"({"antivirus": ["Kestril Endpoint"]})");
  int64_t code = GetSecuritySoftwareType();
  for (int i = 0; i < 200 && code == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    code = GetSecuritySoftwareType();
  }
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace env
