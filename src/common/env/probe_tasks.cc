#include "src/common/env/probe_tasks.h"

#include "src/common/base/task_runner.h"

namespace env {

namespace {

// Never destroyed: a probe that outlives the wait still finds it.
base::TaskRunner& Probes() {
  static base::TaskRunner* runner = new base::TaskRunner();
  return *runner;
}

}  // namespace

void StartProbeTask(std::function<void()> task) {
  Probes().PostTask(std::move(task));
}

bool WaitForProbes(std::chrono::milliseconds timeout) {
  return Probes().Wait(timeout);
}

bool ProbesRunning() {
  return Probes().running() > 0;
}

}  // namespace env
