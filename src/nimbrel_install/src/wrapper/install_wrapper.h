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
  ~InstallWrapper() override;

  void SetInstall(std::unique_ptr<Install> install);
  Install* install() const { return install_.get(); }

  void OnUserInstallCtrl(InstallCtrl ctrl) override;
  virtual int Exec() = 0;
  virtual void Exit();

 protected:
  void StartWorker();
  std::atomic<bool> exiting_{false};
  std::unique_ptr<Install> install_;
  std::thread worker_;
  std::mutex exit_mutex_;  // one Exit at a time (UI or IPC thread)
};

class InstallSilent : public InstallWrapper {
 public:
  int Exec() override;
  void OnInstallNotify(InstallNotification n) override { HandleInstallNotify(n); }
  void OnAppNotify(AppStateMessage m) override { HandleAppNotify(std::move(m)); }
  void HandleInstallNotify(InstallNotification n) override;
  void HandleAppNotify(AppStateMessage) override {}

 private:
  void MarkExiting();
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Desktop shortcut at most once per user; start-menu shortcut at every completion asking for it.
void ApplyDesktopLinkRule();

}  // namespace nimbrel
