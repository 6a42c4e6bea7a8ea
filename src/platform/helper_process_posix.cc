/*
 * Offers the process to each helper in turn; returning means neither claimed it.
 */
#include "src/platform/helper_process.h"

#include "src/platform/helper_process_internal.h"

namespace platform {

void RunHelperProcessIfAsked(int argc, char** argv) {
  RunClipboardOwnerIfAsked();
  RunDisplayProbeIfAsked(argc, argv);
}

}  // namespace platform
