#include "src/nimbrel_install/src/wrapper/install_wrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "src/common/base/desktop_integration.h"
#include "src/common/base/registry_values.h"
#include "src/nimbrel_install/src/impl/testing/install_fixture.h"

namespace nimbrel {
namespace {

using testing::FakeTransfer;

constexpr wchar_t kDesktopLinkMark[] = L"pcplv.sdk.desktop_link.mark";

class SilentFrontEndTest : public testing::InstallFixture {
 protected:
  std::shared_ptr<InstallSilent> MakeSilent() {
    auto front_end = std::make_shared<InstallSilent>();
    front_end->SetInstall(MakeInstall(front_end));
    return front_end;
  }
  static ipc::Json Ctrl(int code, const char* app_id, const char* source) {
    ipc::Json j = {{"code", code}};
    if (app_id)
      j["app_id"] = app_id;
    if (source)
      j["source"] = source;
    return j;
  }
};

TEST_F(SilentFrontEndTest, SuccessAppliesTheDesktopLinkRule) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  auto front_end = MakeSilent();
  EXPECT_EQ(front_end->Exec(), kExitSuccess);
  EXPECT_TRUE(base::TestMark(kDesktopLinkMark));
}

// Shortcuts would point at a launcher that a failed or stopped run never installed.
TEST_F(SilentFrontEndTest, FailedRunCreatesNoShortcuts) {
  Configure({});
  list_->server = List({Comp("store", 1, "store bytes")});
  setup_->exit_code = 1603;
  auto front_end = MakeSilent();
  EXPECT_EQ(front_end->Exec(), kExitSetupFailed);
  EXPECT_FALSE(base::TestMark(kDesktopLinkMark));
  EXPECT_EQ(EventParam("dt_error", "error_code"), "3");
}

// The store's stop reaches a silent run that is inside a setup program: the setup is waited for,
// no further component starts, and the run ends as soon as that setup does.
TEST_F(SilentFrontEndTest, StopDuringALongSetupEndsTheRunAfterThatSetup) {
  Configure({"--engine-type=1"});
  list_->server = List({Comp("store", 1, "a"), Comp("box", 2, "b")});
  std::promise<void> in_setup, release;
  std::shared_future<void> released = release.get_future().share();
  setup_->on_run = [&in_setup, released](const std::wstring&) {
    in_setup.set_value();
    released.wait();
    return 0u;
  };
  StopWaitsRunOut();
  auto front_end = MakeSilent();
  InstallNotifyRegistration registration(*front_end);
  auto exec = std::async(std::launch::async, [&front_end] { return front_end->Exec(); });
  in_setup.get_future().wait();
  // Message 50002 as the IPC thread delivers it; returns after Exit's 3 s wait.
  InstallNotifyRegistration::DispatchInstallCtrl(Ctrl(kCtrlStop, nullptr, nullptr));
  EXPECT_EQ(clock_->waits.load(), 1);
  EXPECT_EQ(exec.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the run must wait for the setup that is running";
  release.set_value();
  ASSERT_EQ(exec.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(exec.get(), kExitStopTimeout);
  EXPECT_EQ(setup_->runs.load(), 1);
  EXPECT_FALSE(base::TestMark(kDesktopLinkMark));
  EXPECT_EQ(base::ReadRegText(platform::Hive::kLocalMachine, RootKey(), L"InstallPath", L""), L"");
}

TEST_F(SilentFrontEndTest, StopDuringAShortSetupEndsAsCancelled) {
  Configure({"--engine-type=1"});
  list_->server = List({Comp("store", 1, "a"), Comp("box", 2, "b")});
  std::promise<void> in_setup, release;
  std::shared_future<void> released = release.get_future().share();
  setup_->on_run = [&in_setup, released](const std::wstring&) {
    in_setup.set_value();
    released.wait();
    return 0u;
  };
  // The setup ends while the stop waits, within its 3 s.
  clock_->on_wait = [&release](std::chrono::milliseconds) { release.set_value(); };
  auto front_end = MakeSilent();
  InstallNotifyRegistration registration(*front_end);
  auto exec = std::async(std::launch::async, [&front_end] { return front_end->Exec(); });
  in_setup.get_future().wait();
  InstallNotifyRegistration::DispatchInstallCtrl(Ctrl(kCtrlStop, nullptr, nullptr));
  EXPECT_EQ(exec.get(), kExitCancelled);
  EXPECT_EQ(setup_->runs.load(), 1);
  EXPECT_EQ(front_end->install()->state(), kStateCancelled);
  EXPECT_EQ(store_->statuses().back(), "removed");
}

// A stop while the fallback download runs: Exit gives up after 3 s, the download then succeeds.
// The run ends with one code, the one telemetry reported, not a later reset or cancel.
TEST_F(SilentFrontEndTest, StopDuringAFallbackDownloadEndsWithTheCodeReported) {
  Configure({"--engine-type=1"});
  list_->server = List({Comp("store", 1, "a"), Comp("box", 2, "b")});
  downloads_->script = [](FakeTransfer&) { return teemo::Result::kHttpError; };
  std::promise<void> in_fallback, release;
  std::shared_future<void> released = release.get_future().share();
  on_fallback = [&in_fallback, released] {
    in_fallback.set_value();
    released.wait();
  };
  StopWaitsRunOut();
  auto front_end = MakeSilent();
  InstallNotifyRegistration registration(*front_end);
  auto exec = std::async(std::launch::async, [&front_end] { return front_end->Exec(); });
  in_fallback.get_future().wait();
  InstallNotifyRegistration::DispatchInstallCtrl(Ctrl(kCtrlStop, nullptr, nullptr));
  release.set_value();
  ASSERT_EQ(exec.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(exec.get(), kExitStopTimeout);
  EXPECT_EQ(front_end->CurrentOutcome().code, kExitStopTimeout);
  EXPECT_EQ(EventParam("dt_error", "error_code"), "103");
  EXPECT_EQ(setup_->runs.load(), 0) << "nothing starts after the stop";
}

// Requests for another app or source are ignored; matching ones pause and resume the download.
TEST_F(SilentFrontEndTest, StoreControlsApplyOnlyToTheirOwnAppAndSource) {
  Configure({"--app-id=com.game", "--sdk-product=sdk1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  auto front_end = MakeSilent();
  InstallNotifyRegistration registration(*front_end);
  downloads_->script = [this](FakeTransfer& x) {
    struct Case {
      const char* app_id;
      const char* source;
      bool applies;
    } cases[] = {{"com.game", "sdk1", true},   {"com.other", "sdk1", false},
                 {"com.game", "sdk2", false},  {nullptr, "sdk1", false},
                 {"com.game", nullptr, false}, {"COM.GAME", "sdk1", false}};
    for (const Case& c : cases) {
      const int before = downloads_->pauses.load();
      InstallNotifyRegistration::DispatchInstallCtrl(Ctrl(kCtrlPause, c.app_id, c.source));
      EXPECT_EQ(downloads_->pauses.load() - before, c.applies ? 1 : 0)
          << (c.app_id ? c.app_id : "-") << "/" << (c.source ? c.source : "-");
      InstallNotifyRegistration::DispatchInstallCtrl(Ctrl(kCtrlResume, "com.game", "sdk1"));
    }
    // A message that is not an install control is dropped with its log line.
    EXPECT_FALSE(InstallNotifyRegistration::DispatchInstallCtrl(ipc::Json{{"code", "x"}}));
    std::ofstream(x.target) << "store bytes";
    return teemo::Result::kSuccess;
  };
  EXPECT_EQ(front_end->Exec(), kExitSuccess);
}

// The stop-download query stops a download-only run of the same channel only.
TEST_F(SilentFrontEndTest, StopDownloadQueryMatchesTheChannel) {
  Configure({"--install-action=1", "--sdk-product=sdk1"});
  list_->server = List({Comp("store", 1, "store bytes")});
  auto front_end = MakeSilent();
  InstallNotifyRegistration registration(*front_end);
  const uint64_t channel = Config().channel_id;
  std::thread query;  // the IPC thread that answers the query
  downloads_->script = [this, channel, &query](FakeTransfer&) {
    EXPECT_EQ(InstallNotifyRegistration::DispatchStopDownloadQuery({{"channel_id", channel + 1}}),
              nullptr);
    EXPECT_EQ(downloads_->stops.load(), 0);
    query = std::thread([channel] {
      InstallNotifyRegistration::DispatchStopDownloadQuery({{"channel_id", channel}});
    });
    while (downloads_->stops.load() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return teemo::Result::kStopped;
  };
  EXPECT_EQ(front_end->Exec(), kExitCancelled);
  query.join();
}

TEST_F(SilentFrontEndTest, MessagesWithoutARegistrationAreDropped) {
  Configure({});
  EXPECT_TRUE(InstallNotifyRegistration::DispatchInstallCtrl(Ctrl(kCtrlStop, nullptr, nullptr)));
}

}  // namespace
}  // namespace nimbrel
