#pragma once
// How a run ended: the exit code with the detail codes and messages that telemetry carries. The
// pipeline returns it; the front end that joins the pipeline's thread settles the final code.
#include <array>
#include <cstdint>
#include <string>

#include "src/nimbrel_install/src/global_config/exit_code.h"

namespace nimbrel {

struct RunOutcome {
  ExitCode code = kExitSuccess;
  // Codes of the failed step (native error, libcurl and HTTP codes, a setup's exit code).
  std::array<int32_t, 4> detail{};
  // Texts of the failed step (URL, digest, file name).
  std::array<std::string, 3> message{};
  // The component the pipeline was working on when it ended; empty between components.
  std::string component;
  // From the pipeline's start to its end, in 100-ns ticks; 0 until it ends.
  int64_t duration = 0;

  bool succeeded() const { return code == kExitSuccess; }
  // Success or the user's stop: nothing failed on its own.
  bool quiet() const { return code == kExitSuccess || code == kExitCancelled; }
};

inline RunOutcome OutcomeOf(ExitCode code) {
  RunOutcome outcome;
  outcome.code = code;
  return outcome;
}

}  // namespace nimbrel
