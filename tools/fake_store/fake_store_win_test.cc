// The store stand-in as a separate Windows process: it takes a URL from its command line and as
// message 10003 while it holds its readiness mutex, reports app states (50001) for a handed-over
// app and sends install control (50002) to the installer's type; once it ended, the installer's
// send fails (and a launch would start the store instead).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_packet.h"
#include "src/common/ipc/messages.h"
#include "src/platform/named_mutex.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::wstring Beside(const wchar_t* file) {
  return platform::JoinWindowsPath(platform::WindowsDirName(platform::GetModuleFileNameW()), file);
}

// Text mode: the store writes its log with the C runtime's line ends.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the installer's handlers got, in arrival order.
class Inbox {
 public:
  ipc::MsgHandler Handler() {
    return [this](const ipc::IpcPacket& p) {
      std::lock_guard<std::mutex> lock(mutex_);
      packets_.push_back(p);
      cv_.notify_all();
      return true;
    };
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return packets_.size() >= n; });
  }
  std::vector<ipc::IpcPacket> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ipc::IpcPacket> packets_;
};

class FakeStoreWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fake-store-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(FakeStoreWinTest, ExchangesTheStoreMessagesWithTheInstaller) {
  const fs::path log = dir_ / "urls.log";
  const fs::path ready = dir_ / "ready";
  const fs::path script = dir_ / "script.json";
  const fs::path app_script = dir_ / "app.json";
  // Once the handed-over URL has arrived, the store pauses the install (50002, code 1).
  std::ofstream(script) << R"([{"wait_for_file": )" << ipc::Json(log.string()).dump()
                        << R"(, "contains": "installAndNoticeDownloader", "timeout_ms": 30000},
      {"send": 50002, "to": 10008, "data": {"code": 1, "app_id": "com.demo"},
       "namespace": "global"}])";
  std::ofstream(app_script) << R"({"to": 10008, "namespace": "global", "states": [
      {"state": "app_downloading", "progress": "0.5"},
      {"state": "app_install_complete", "progress": "1"}]})";
  // The child inherits the environment.
  SetEnvironmentVariableW(L"NIMBREL_FAKE_STORE_LOG", log.wstring().c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_STORE_READY_FILE", ready.wstring().c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_STORE_SCRIPT", script.wstring().c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_STORE_APP_SCRIPT", app_script.wstring().c_str());
  SetEnvironmentVariableW(L"NIMBREL_FAKE_STORE_LINGER_MS", L"0");

  ipc::IpcContext installer;
  installer.InitWithNamespaceForTesting(ipc::kClientInstaller, true);
  Inbox app_states;
  Inbox install_ctrl;
  installer.RegisterHandler(ipc::kMsgAppState, app_states.Handler());
  installer.RegisterHandler(ipc::kMsgInstallCtrl, install_ctrl.Handler());

  auto store_url = [](const std::string& url) {
    return ipc::IpcPacket::Make(ipc::kClientInstaller, ipc::kClientAppStore, ipc::kMsgStoreUrl,
                                ipc::Json{{"content", url}}, true);
  };
  // No store yet: the send fails without touching a channel.
  EXPECT_FALSE(installer.Send(store_url("nimbrel://client/windowActive?x=0"), ipc::kSendGlobal));

  const std::wstring exe = Beside(L"NimbrelStore.exe");
  const std::wstring command_line = platform::QuoteArgument(exe) +
                                    L" --from \"1002\" --pseudo-protocol "
                                    L"\"nimbrel://client/windowActive?silent=1\" --silent \"\" ";
  uint32_t error = 0;
  auto store = platform::StartProcess(exe, command_line, {}, &error);
  ASSERT_TRUE(store) << error;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline && !store->Wait(0ms))
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(ready));
  // The store global: its readiness mutex is what the installer tests before a send.
  EXPECT_TRUE(platform::NamedMutex::OpenExisting(L"Global\\nimbrel_ipc_inited_AppStore", nullptr));

  const std::string handover =
      "nimbrel://app/installAndNoticeDownloader?plv_downloader_channel_id=7&pkgname=com.demo"
      "&game_type=2&apk_channel=x&silent=1&client_type=10008";
  ASSERT_TRUE(installer.Send(store_url(handover), ipc::kSendGlobal));

  ASSERT_TRUE(app_states.WaitForCount(2, 30s));
  ASSERT_TRUE(install_ctrl.WaitForCount(1, 30s));
  // Each message is handled on its own thread, so the two may be handled in either order.
  std::vector<ipc::IpcPacket> states = app_states.packets();
  ASSERT_EQ(states.size(), 2u);
  std::set<std::string> seen;
  for (const ipc::IpcPacket& p : states) {
    seen.insert(p.data.at("state").get<std::string>());
    EXPECT_EQ(p.from, ipc::kClientAppStore);
    EXPECT_EQ(p.to, ipc::kClientInstaller);
    EXPECT_EQ(p.data.at("app_id"), "com.demo");
    EXPECT_NE(p.from_process_id, std::optional<int64_t>(GetCurrentProcessId()));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"app_downloading", "app_install_complete"}));
  const ipc::IpcPacket ctrl = install_ctrl.packets().at(0);
  EXPECT_EQ(ctrl.msg_id, ipc::kMsgInstallCtrl);
  EXPECT_EQ(ctrl.data.at("code"), 1);
  EXPECT_EQ(ctrl.data.at("app_id"), "com.demo");

  ASSERT_EQ(store->Wait(30s), 0u);
  // The command line's URL is logged after the ready file is written, so either may come first.
  std::multiset<std::string> logged;
  std::stringstream lines(ReadText(log));
  for (std::string line; std::getline(lines, line);)
    logged.insert(line);
  EXPECT_EQ(logged,
            (std::multiset<std::string>{"nimbrel://client/windowActive?silent=1", handover}));
  // Gone with its readiness mutex: a launch falls back to starting the store.
  EXPECT_FALSE(installer.Send(store_url("nimbrel://client/windowActive?x=1"), ipc::kSendGlobal));
  installer.Stop();
}

}  // namespace
