#pragma once
// Front ends: the common wrapper that owns and stops the pipeline, and the silent front end.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "src/nimbrel_install/src/impl/install.h"
#include "src/nimbrel_install/src/impl/install_interface.h"

namespace nimbrel {

class InstallWrapper : public IInstallNotify {
 public:
  // Starts from the configuration's proposal for the person's choices.
  InstallWrapper();
  // Waits for a worker that outlived Exit (a setup that was running at the stop): nothing is
  // destroyed while the pipeline still uses it.
  ~InstallWrapper() override;

  void SetInstall(std::unique_ptr<Install> install);
  Install* install() const { return install_.get(); }

  void OnUserInstallCtrl(InstallCtrl ctrl) override;
  // Runs the front end to its end; the run's settled exit code.
  virtual ExitCode Exec() = 0;
  // Cancels the pipeline and waits up to 3 s for it; safe from any thread but the worker, and
  // more than once.
  virtual void Exit();
  // The run's outcome so far: the pipeline's while it runs, the settled one once it is joined.
  RunOutcome CurrentOutcome() const;
  // The person's choices (front end's thread; the pipeline runs with a copy made at its start).
  const InstallerState& installer_state() const { return state_; }

 protected:
  // Starts the worker once; false when the front end is already exiting.
  bool StartWorker();
  // Runs once exiting is set, before Exit waits, so a front end waiting for the end wakes up.
  virtual void OnExiting() {}
  // Joins the worker, however long its current step takes, and settles the run's outcome (once):
  // a front end's own ending stands unless the pipeline failed on its own; otherwise a stop that
  // the pipeline did not follow within 3 s ends as 103.
  RunOutcome JoinWorker();
  // The front end ended the run itself (no display: 105; closed before the install: 102). The
  // first one counts.
  void SetFrontEndCode(ExitCode code);

  std::atomic<bool> exiting_{false};
  std::unique_ptr<Install> install_;
  InstallerState state_;

 private:
  std::mutex exit_mutex_;  // one Exit at a time (UI or IPC thread); guards the three below
  std::thread worker_;
  bool stop_timed_out_ = false;
  std::optional<ExitCode> front_end_code_;
  // Apart from exit_mutex_: the worker reads the outcome while Exit holds that lock to join it.
  mutable std::mutex settled_mutex_;
  std::optional<RunOutcome> settled_;  // guarded by settled_mutex_
};

class InstallSilent : public InstallWrapper {
 public:
  ExitCode Exec() override;
  void OnInstallNotify(InstallNotification n) override { HandleInstallNotify(n); }
  void OnAppNotify(AppStateMessage m) override { HandleAppNotify(std::move(m)); }
  void HandleInstallNotify(InstallNotification n) override;
  void HandleAppNotify(AppStateMessage) override {}

 protected:
  void OnExiting() override { MarkExiting(); }

 private:
  void MarkExiting();
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Desktop shortcut at most once per user; start-menu shortcut at every completion asking for it.
void ApplyDesktopLinkRule(const InstallerState& state);

}  // namespace nimbrel
