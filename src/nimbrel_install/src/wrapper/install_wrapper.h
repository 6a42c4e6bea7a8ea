#pragma once
// Front ends: the common wrapper that owns and stops the pipeline, and the silent front end.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "src/nimbrel_install/src/impl/install.h"
#include "src/nimbrel_install/src/impl/install_interface.h"

namespace nimbrel {

class InstallWrapper : public IInstallNotify {
 public:
  // Waits for a worker that outlived Exit (a setup that was running at the stop): nothing is
  // destroyed while the pipeline still uses it.
  ~InstallWrapper() override;

  void SetInstall(std::unique_ptr<Install> install);
  Install* install() const { return install_.get(); }

  void OnUserInstallCtrl(InstallCtrl ctrl) override;
  virtual int Exec() = 0;
  // Cancels the pipeline and waits up to 3 s for it; safe from any thread but the worker, and
  // more than once.
  virtual void Exit();

 protected:
  // Starts the worker once; false when the front end is already exiting.
  bool StartWorker();
  // Runs once exiting is set, before Exit waits, so a front end waiting for the end wakes up.
  virtual void OnExiting() {}
  // Joins the worker, however long its current step takes, and settles the run's code: a stop
  // that the pipeline did not follow within 3 s ends as 103.
  void JoinWorker();

  std::atomic<bool> exiting_{false};
  std::unique_ptr<Install> install_;

 private:
  std::mutex exit_mutex_;  // one Exit at a time (UI or IPC thread); guards worker_
  std::thread worker_;
  bool stop_timed_out_ = false;  // guarded by exit_mutex_
  bool stop_settled_ = false;    // guarded by exit_mutex_
};

class InstallSilent : public InstallWrapper {
 public:
  int Exec() override;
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
void ApplyDesktopLinkRule();

}  // namespace nimbrel
