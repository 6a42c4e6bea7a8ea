#include "src/common/env/security_software.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/common/env/testing/machine.h"

namespace env {
namespace {

TEST(SecuritySoftwareTest, CodeSumsDistinctRows) {
  struct Case {
    std::vector<std::string> names;
    int64_t want;
  } cases[] = {
      {{}, 0},
      {{"Windows Defender"}, 0},
      {{"360安全卫士"}, 10},
      {{"360 Total Security", "360杀毒"}, 10},  // the same suite counts once
      {{"360 与 金山 联合版"}, 10},             // first row in table order only
      {{"Kestril Antivirus", "360安全卫士", "火绒安全软件"}, 10011},
      {{"金山毒霸", "瑞星杀毒"}, 1100},
      {{"kestril antivirus"}, 0},  // fragments are case-sensitive
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComputeSecurityCode(c.names), c.want) << c.want;
}

}  // namespace
}  // namespace env
