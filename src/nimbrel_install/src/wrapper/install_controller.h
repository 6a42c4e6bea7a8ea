#pragma once
// The run behind a front end: the pipeline, the worker thread that runs it, the stop policy and
// the run's settled outcome. Front ends own one and observe the pipeline's notifications; none of
// them touches the worker or decides the exit code itself.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/nimbrel_install/src/global_config/installer_state.h"
#include "src/nimbrel_install/src/global_config/run_outcome.h"
#include "src/nimbrel_install/src/impl/install.h"
#include "src/nimbrel_install/src/impl/install_interface.h"

namespace nimbrel {

class InstallController {
 public:
  InstallController() = default;
  // Waits for a worker that outlived Stop (a setup that was running at the stop): nothing the
  // pipeline uses is destroyed while it runs.
  ~InstallController();
  InstallController(const InstallController&) = delete;
  InstallController& operator=(const InstallController&) = delete;

  void SetInstall(std::unique_ptr<Install> install);
  Install* install() const { return install_.get(); }

  // Set once the front end is ending; no worker starts after it.
  bool exiting() const { return exiting_.load(); }
  // Sets exiting; whether it was already set.
  bool MarkExiting() { return exiting_.exchange(true); }

  // Runs the pipeline once on the worker, with a copy of `state`; false when exiting or already
  // started.
  bool StartWorker(const InstallerState& state);
  // Sets exiting, runs `on_exiting`, cancels the pipeline and waits up to 3 s of the pipeline's
  // clock for it to end. Safe from any thread but the worker, and more than once.
  void Stop(const std::function<void()>& on_exiting = {});
  // Joins the worker, however long its current step takes, and settles the run's outcome (once):
  // a front end's own ending stands unless the pipeline failed on its own; otherwise a stop that
  // the pipeline did not follow within 3 s ends as 103.
  RunOutcome JoinWorker();
  // The front end ended the run itself (no display: 105; closed before the install: 102). The
  // first one counts.
  void SetFrontEndCode(ExitCode code);
  // The pipeline's outcome while it runs, the settled one once it is joined.
  RunOutcome CurrentOutcome() const;

  // A control request from the store: applies only to this run's app and source; pause and
  // resume go to the pipeline, a stop to `stop` (the front end's own Exit).
  void ApplyUserCtrl(const InstallCtrl& ctrl, const std::function<void()>& stop);

 private:
  std::atomic<bool> exiting_{false};
  std::unique_ptr<Install> install_;
  std::mutex exit_mutex_;  // one Stop at a time (UI or IPC thread); guards the three below
  std::thread worker_;
  bool stop_timed_out_ = false;
  std::optional<ExitCode> front_end_code_;
  // Apart from exit_mutex_: the worker reads the outcome while Stop holds that lock to join it.
  mutable std::mutex settled_mutex_;
  std::optional<RunOutcome> settled_;  // guarded by settled_mutex_
};

}  // namespace nimbrel
