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
#include "src/nimbrel_install/src/wrapper/install_controller.h"

namespace nimbrel {

// The common base of the front ends: it owns the run (an InstallController) and the person's
// choices, and routes the store's control requests. The windows and the silent front end only
// observe the pipeline and decide when to start and stop it.
class InstallWrapper : public IInstallNotify {
 public:
  // Starts from the configuration's proposal for the person's choices.
  InstallWrapper();

  void SetInstall(std::unique_ptr<Install> install) { run_.SetInstall(std::move(install)); }
  Install* install() const { return run_.install(); }

  void OnUserInstallCtrl(InstallCtrl ctrl) override;
  // Runs the front end to its end; the run's settled exit code.
  virtual ExitCode Exec() = 0;
  // Cancels the pipeline and waits up to 3 s for it; safe from any thread but the worker, and
  // more than once.
  virtual void Exit();
  // The run's outcome so far: the pipeline's while it runs, the settled one once it is joined.
  RunOutcome CurrentOutcome() const { return run_.CurrentOutcome(); }
  // The person's choices (front end's thread; the pipeline runs with a copy made at its start).
  const InstallerState& installer_state() const { return state_; }

 protected:
  // Starts the worker once with the person's choices; false when the front end is exiting.
  bool StartWorker() { return run_.StartWorker(state_); }
  // Runs once exiting is set, before Exit waits, so a front end waiting for the end wakes up.
  virtual void OnExiting() {}
  bool exiting() const { return run_.exiting(); }

  InstallController run_;
  InstallerState state_;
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
