#pragma once
// The frame of every run: Initialize prepares the process, Uninitialize undoes it.
#include <cstdint>

namespace nimbrel {

// Exit code of a run whose front end is not part of this build.
constexpr int32_t kExitFrontEndUnavailable = 105;

// True when the run may go on to a front end; false when the process must end now.
bool Initialize();
// Safe after a false Initialize.
void Uninitialize();
// Entry: Initialize, front end, Uninitialize; returns the process exit code.
int RunInstaller();

}  // namespace nimbrel
