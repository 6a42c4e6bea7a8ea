#include <gmock/gmock.h>

#include "src/platform/helper_process.h"
#include "src/testing/test_support.h"

int main(int argc, char** argv) {
  platform::RunHelperProcessIfAsked(argc, argv);
  // A copy of this program started as another program under test records how it was started.
  if (testing_support::RecordArgumentsIfAsked(argc, argv))
    return 0;
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
