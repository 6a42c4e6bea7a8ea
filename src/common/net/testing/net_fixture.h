/*
 * SetUp starts the server, points NIMBREL_DEPLOYMENT at its deployment.json and installs a sink
 * that stores a copy of each monitoring event. TearDown removes the sink and the variable, then
 * reloads the deployment, since these settings are global to the process. The sink and Events()
 * take the same mutex, so a test can read events while other threads still report them.
 */
#pragma once
// Test fixture: a fresh prefix, a real devserver in it, the deployment pointed at that server and
// the monitoring events captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "src/common/base/deployment.h"
#include "src/common/net/cgi_monitor.h"
#include "src/common/net/testing/devserver_runner.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"

namespace net::testing {

struct CapturedEvent {
  std::string name;
  MonitorParams params;
  // The first match wins. A missing key gives a marker rather than an empty string, so a parameter
  // with an empty value still counts as present.
  std::string Param(const std::string& key) const {
    for (const auto& [k, v] : params)
      if (k == key)
        return v;
    return "<absent>";
  }
  bool Has(const std::string& key) const { return Param(key) != "<absent>"; }
};

class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<DevServerProcess>(prefix_.path() / "devserver");
    // A failure here leaves SetUp at once and skips the test body, but TearDown still runs.
    ASSERT_TRUE(server_->ok()) << "devserver did not start";
    UseDeploymentOf(*server_);
    SetMonitorSink([this](std::string_view event, const MonitorParams& params) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({std::string(event), params});
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it must not outlive it.
    SetMonitorSink(nullptr);
    unsetenv("NIMBREL_DEPLOYMENT");
    base::ReloadDeploymentForTesting();
  }

  static void UseDeploymentOf(const DevServerProcess& server) {
    setenv("NIMBREL_DEPLOYMENT", (server.root() / "deployment.json").c_str(), 1);
    base::ReloadDeploymentForTesting();
  }

  // A Windows path in the prefix's TEMP folder and its host twin.
  static std::wstring TempPath(const std::wstring& name) {
    return platform::JoinWindowsPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp),
                                     name);
  }
  static std::filesystem::path Host(const std::wstring& windows_path) {
    // The path must be one that ToHostPath can map, since the result is dereferenced directly.
    return *platform::ToHostPath(windows_path);
  }

  std::vector<CapturedEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Declared before server_ and so destroyed after it: the devserver ends before the prefix that
  // holds its root goes.
  platform::ScopedPrefixForTesting prefix_;
  std::unique_ptr<DevServerProcess> server_;
  std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace net::testing
