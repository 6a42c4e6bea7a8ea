#include "src/platform/helper_process.h"

namespace platform {

// The Windows clipboard and graphics probe run in the installer's own process: no helper copies.
void RunHelperProcessIfAsked(int, char**) {}

}  // namespace platform
