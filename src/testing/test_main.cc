/*
 * Gives the helper-process call its turn before GoogleMock reads the arguments.
 */
#include <gmock/gmock.h>

#include "src/platform/helper_process.h"

int main(int argc, char** argv) {
  platform::RunHelperProcessIfAsked(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
