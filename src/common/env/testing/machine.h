#pragma once
// Test helpers: a fresh prefix with the product's locations, and a described machine.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "src/common/base/product_locations.h"
#include "src/common/env/device_id.h"
#include "src/common/env/env_info.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/security_software.h"
#include "src/common/env/system_probes.h"
#include "src/common/env/virtualization.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace env::testing {

// Writes <prefix>/system.json.
inline void DescribeMachine(const std::string& json) {
  std::ofstream(platform::PrefixDir() / "system.json") << json;
}

// A fresh prefix, the product's locations for it, and every once-per-process cache forgotten.
class MachineTest {
 public:
  MachineTest() {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    ResetVirtualizationForTesting();
    ResetEnvInfoForTesting();
    ResetGraphicInfoDetectorForTesting();
    ResetSecuritySoftwareForTesting();
    ResetDeviceIdForTesting();
    // No device identifier library unless a test puts one in.
    SetDeviceIdFoldersForTesting(prefix_.path() / "module", prefix_.path() / "exe");
    SetHostProgramNameForTesting(L"");
    SetEnvStatusSink(nullptr);
  }
  ~MachineTest() {
    ResetGraphicInfoDetectorForTesting();
    SetHostProgramNameForTesting(L"");
    SetPharoxDeviceIdProvider(nullptr);
    SetEnvStatusSink(nullptr);
  }
  const std::filesystem::path& prefix() const { return prefix_.path(); }

 private:
  platform::ScopedPrefixForTesting prefix_;
};

using ScopedEnv = ::testing_support::ScopedEnvVar;

}  // namespace env::testing
