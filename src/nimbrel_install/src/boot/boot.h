#pragma once
// The frame of every run: Initialize prepares the process, Uninitialize undoes it.
#include <cstdint>

#include "src/nimbrel_install/src/global_config/exit_code.h"

namespace nimbrel {

// True when the run may go on to a front end; false when the process must end now.
bool Initialize();
// Safe after a false Initialize.
void Uninitialize();
// Entry: Initialize, front end, Uninitialize; returns the process exit code.
int RunInstaller();
// True when a background task did not end within its bound at Uninitialize; the process must
// then end without running static destructors under it.
bool BackgroundWorkLeft();

}  // namespace nimbrel
