#pragma once
// The frame of every run: Initialize prepares the process, Uninitialize undoes it.
#include <cstdint>
#include <optional>

#include "src/nimbrel_install/src/global_config/exit_code.h"

namespace nimbrel {

// Nothing when the run may go on to a front end; else the process ends now with that code (a
// successor took over: 0; another installer is running: 101).
std::optional<ExitCode> Initialize();
// Safe after an Initialize that ended the run.
void Uninitialize();
// Entry: Initialize, front end, Uninitialize; returns the process exit code.
ExitCode RunInstaller();
// True when a background task did not end within its bound at Uninitialize; the process must
// then end without running static destructors under it.
bool BackgroundWorkLeft();

}  // namespace nimbrel
