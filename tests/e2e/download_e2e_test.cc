// Download scenarios: server errors, a killed run that resumes, the store's pause/resume/stop
// requests, archives from nginx, and a store that is already running.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/messages.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/paths.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using namespace nimbrel;  // exit codes by name

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::wstring kApp = L"C:\\Program Files\\Zedmont\\Nimbrel\\Application";

// Makes the store archive big enough to be fetched through several slices.
void AddRandomPayload(const fs::path& dir, size_t bytes) {
  // The fixed seed gives the same bytes in every run, and random bytes hardly compress, so the
  // archive stays about as large as the payload.
  std::mt19937_64 rng(42);
  std::string data(bytes, '\0');
  for (char& c : data)
    c = static_cast<char>(rng());
  std::ofstream(dir / "resources" / "payload.bin", std::ios::binary) << data;
}

std::string Header(const nlohmann::json& request, const std::string& name) {
  // Kept in a named variable because items() only refers to the object; a temporary would be
  // destroyed before the loop reads it.
  const nlohmann::json headers = request.value("headers", nlohmann::json::object());
  for (const auto& [key, value] : headers.items()) {
    // Header names are compared without case, as HTTP defines them. A missing header gives "",
    // which the range check in the resume test treats as a request for the whole file.
    if (strcasecmp(key.c_str(), name.c_str()) == 0)
      return value.get<std::string>();
  }
  return "";
}

TEST_F(InstallScenario, ListServerFailingFifteenTimesFallsBackOnce) {
  WriteScenario(
      {{{"path", "/v3/pcplv_client_update"}, {"times", 15}, {"status", 500}, {"body", "busy"}}});
  RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  // Fifteen failures and the one request that succeeded. A higher count would mean that the list
  // was fetched again after the answer.
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), 16);
  EXPECT_THAT(Log(), HasSubstr("request compinfo success"));
}

// Kills a first run in mid-download, then adds up the bytes the second run asks for. If the total
// is clearly below the archive size, the second run built on what the first had saved.
TEST_F(InstallScenario, KilledInstallerResumesItsDownload) {
  fs::path stage = StageComponent("store");
  AddRandomPayload(stage, 6 << 20);
  RepackComponent("store", stage);
  int64_t size = 0;
  const nlohmann::json list = ComponentList();
  for (const auto& c : list["data"]["components"]) {
    if (c["name"] == "store")
      size = c["size"].get<int64_t>();
  }
  // Confirms that the payload went in without shrinking: 6 << 20 is 6,291,456 bytes, and the
  // archive must be larger than that.
  ASSERT_GT(size, 6 << 20);
  // Every connection stops for a long while after its first 256 KiB.
  WriteScenario({{{"path", "/files/store.7z"},
                  {"method", "GET"},
                  {"times", 8},
                  {"stall_after", 256 << 10},
                  {"stall_ms", 60000}}});
  pid_t first = StartInstaller({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForText(LogPath(), "start download store", 30000));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the slice index is saved every second
  kill(first, SIGKILL);
  WaitInstaller(first);
  // The request log goes on growing across runs, so this count marks where the second run's
  // requests begin.
  const size_t before = Requests().size();

  // An empty rule list lifts the stalls, so the second run downloads at full speed.
  WriteScenario(nlohmann::json::array());
  RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_TRUE(fs::exists(Host(kApp + L"\\resources\\payload.bin")));
  // The second run asked only for what was missing.
  const auto requests = Requests();
  int64_t asked = 0;
  // The end of the range may be empty, as in "bytes=4096-", which means up to the last byte.
  std::regex range("bytes=(\\d+)-(\\d*)");
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].value("path", "") != "/files/store.7z" ||
        requests[i].value("method", "") != "GET") {
      continue;
    }
    std::smatch m;
    std::string value = Header(requests[i], "Range");
    if (!std::regex_match(value, m, range)) {
      asked += size;  // a whole-file request
      continue;
    }
    int64_t from = std::stoll(m[1]);
    int64_t to = m[2].length() ? std::stoll(m[2]) : size - 1;
    // Both ends of a range are included, hence the + 1: "bytes=0-1023" asks for 1024 bytes.
    asked += to - from + 1;
  }
  // The lower bound rules out a second run that fetched nothing at all. The upper one demands that
  // at least 256 KiB, what one connection delivers before it stalls, was not asked for again.
  EXPECT_GT(asked, 0);
  EXPECT_LT(asked, size - (256 << 10)) << "nothing of the first run was kept";
}

TEST_F(InstallScenario, ArchivesServedByNginx) {
  // Looks in /usr/sbin as well, since that folder is often missing from a normal user's PATH.
  if (system("command -v nginx > /dev/null 2>&1") != 0 && !fs::exists("/usr/sbin/nginx")) {
    GTEST_SKIP() << "nginx is not installed";
  }
  fs::path stage = StageComponent("store");
  AddRandomPayload(stage, 3 << 20);
  RepackComponent("store", stage);
  fs::path nginx_dir = work_ / "nginx";
  fs::create_directories(nginx_dir / "logs");
  // Derived from the process id so that parallel test processes rarely meet: the range is 20000 to
  // 39999, and pid 41234 gives 21234.
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  // "daemon off" keeps nginx in the spawned process, so the pid below is the one to signal and
  // wait for. All paths point into the work folder, because the defaults may not be writable.
  std::ofstream(nginx_dir / "nginx.conf")
      << "user " << getpwuid(geteuid())->pw_name << ";\n"  // workers must read the private prefix
      << "daemon off; worker_processes 1; pid " << (nginx_dir / "nginx.pid").string() << ";\n"
      << "error_log " << (nginx_dir / "logs/error.log").string() << ";\n"
      << "events { worker_connections 64; }\n"
      << "http { access_log " << (nginx_dir / "logs/access.log").string() << ";\n"
      << "  client_body_temp_path " << nginx_dir.string() << "/tmp; proxy_temp_path "
      << nginx_dir.string() << "/tmp; fastcgi_temp_path " << nginx_dir.string()
      << "/tmp; uwsgi_temp_path " << nginx_dir.string() << "/tmp; scgi_temp_path "
      << nginx_dir.string() << "/tmp;\n"
      << "  server { listen 127.0.0.1:" << port << "; root " << server_.string() << "; } }\n";
  const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
  pid_t server =
      SpawnProcess({nginx, "-p", nginx_dir.string(), "-e", (nginx_dir / "logs/error.log").string(),
                    "-c", (nginx_dir / "nginx.conf").string()},
                   work_ / "nginx.out");
  ASSERT_GT(server, 0);
  ASSERT_TRUE(WaitForText(nginx_dir / "nginx.pid", "", 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  nlohmann::json list = ComponentList();
  for (auto& c : list["data"]["components"]) {
    std::string url = c["url"];
    c["url"] = std::regex_replace(url, std::regex("^(\\{\\{https?\\}\\}|https?://[^/]+)"),
                                  "http://127.0.0.1:" + std::to_string(port));
  }
  WriteComponentList(list);
  RunResult r = RunInstaller({});
  // Stopped before the assertions, because a failed ASSERT leaves the function and nginx would
  // keep running.
  kill(server, SIGTERM);
  WaitExit(server);
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output << ReadFile(nginx_dir / "logs/error.log");
  // The devserver must not have served a single archive; otherwise the nginx log would not tell
  // the whole story.
  EXPECT_EQ(CountRequests("/files/"), 0);
  const std::string access = ReadFile(nginx_dir / "logs/access.log");
  EXPECT_THAT(access, HasSubstr("GET /files/store.7z"));
  // In the access log the status follows the quoted request line, so the leading quote ties 206
  // (partial content) to the status field and not to a size.
  EXPECT_THAT(access, HasSubstr("\" 206 ")) << "the archive was not fetched in ranges";
  EXPECT_TRUE(fs::exists(Host(kApp + L"\\resources\\payload.bin")));
}

TEST_F(InstallScenario, RunningStoreGetsTheUrlOverIpcAndNoSecondStoreStarts) {
  // The first run installs the store program that is started by hand below.
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  std::this_thread::sleep_for(
      std::chrono::milliseconds(800));  // the launched store lingers briefly
  // Taken after the launched store had time to finish, so that its late output is not mistaken for
  // a second process at the end.
  const std::string launched_before = StoreUrls();
  fs::path running_log = work_ / "running-store.urls";
  fs::path ready = work_ / "running-store.ready";
  // This store writes to a log of its own, which separates a URL received over IPC from one handed
  // to a newly launched store. It lingers for 60 s so that it outlives the installer run.
  pid_t store = SpawnProcess(
      {Host(kApp + L"\\5.1.0.2\\NimbrelStore.exe").string()}, work_ / "store.out",
      {"NIMBREL_FAKE_STORE_LOG=" + running_log.string(),
       "NIMBREL_FAKE_STORE_READY_FILE=" + ready.string(), "NIMBREL_FAKE_STORE_LINGER_MS=60000"});
  ASSERT_GT(store, 0);
  ASSERT_TRUE(WaitForText(ready, "", 10000));
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_TRUE(WaitForText(running_log, "nimbrel://client/windowActive?", 5000));
  kill(store, SIGTERM);
  WaitExit(store);
  // Gives a wrongly started store time to write its URL before the logs are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(StoreUrls(), launched_before) << "a second store process was started";
}

// The test process plays the store: it receives the installer's progress records and sends
// install controls (50002) to it.
class StoreControlScenario : public InstallScenario {
 protected:
  void SetUp() override {
    InstallScenario::SetUp();
    auto& ipc = ipc::IpcContext::Instance();
    // Registered before the IPC starts, so no early record is missed. The handler captures this,
    // which is why TearDown stops the IPC while the fixture still exists.
    ipc.RegisterHandler(ipc::kMsgInstallProgress, [this](const ipc::IpcPacket& packet) {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(packet.data.value("status", ""));
      return true;
    });
    ipc.InitWithNamespaceForTesting(ipc::kClientPcplvSdk, true);
  }
  void TearDown() override {
    ipc::IpcContext::Instance().Stop();
    InstallScenario::TearDown();
  }
  // The tests use code 1 to pause, 0 to resume and 2 to stop. True only means that the packet was
  // sent; whether the installer acted on it shows in the statuses, its log or its exit code.
  bool SendCtrl(int code) {
    auto packet = ipc::IpcPacket::Make(ipc::kClientPcplvSdk, ipc::kClientInstaller,
                                       ipc::kMsgInstallCtrl, {{"code", code}}, false);
    return ipc::IpcContext::Instance().Send(std::move(packet), ipc::kSendGlobal);
  }
  int Count(const std::string& status) {
    // The handler may add a status while a test counts, so both take the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(statuses_.begin(), statuses_.end(), status));
  }
  // Counts are totals since the start of the test, so a second pause is awaited with n = 2. The
  // status is checked before each 50 ms sleep, and a time-out of 10000 allows 200 checks.
  bool WaitCount(const std::string& status, int n, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (Count(status) >= n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::mutex mutex_;
  std::vector<std::string> statuses_;
};

TEST_F(StoreControlScenario, PauseResumeThenStop) {
  fs::path stage = StageComponent("store");
  AddRandomPayload(stage, 4 << 20);
  RepackComponent("store", stage);
  // Keep the download going long enough to be steered.
  WriteScenario({{{"path", "/files/store.7z"},
                  {"method", "GET"},
                  {"times", 4},
                  {"stall_after", 128 << 10},
                  {"stall_ms", 20000}}});
  // Started without waiting, since the test has to send controls while the installer runs.
  pid_t installer = StartInstaller({});
  ASSERT_GT(installer, 0);
  ASSERT_TRUE(WaitForText(LogPath(), "start download store", 30000));
  ASSERT_TRUE(SendCtrl(1));
  ASSERT_TRUE(WaitCount("paused", 1, 10000));
  // Long enough for a pause that is announced repeatedly to show up as a second record.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Count("paused"), 1) << "paused must be sent once per pause";
  ASSERT_TRUE(SendCtrl(0));
  // Lets the resume take effect first; a pause sent right behind it might be seen as the same
  // pause going on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(SendCtrl(1));
  EXPECT_TRUE(WaitCount("paused", 2, 10000)) << "a second pause after resume is announced again";
  // Sent while the download is paused, so this also covers stopping from that state.
  ASSERT_TRUE(SendCtrl(2));
  EXPECT_EQ(WaitInstaller(installer), kExitCancelled);
  EXPECT_TRUE(WaitCount("removed", 1, 5000));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("[user-ctrl] pause"));
  EXPECT_THAT(log, HasSubstr("[user-ctrl] resume"));
  EXPECT_THAT(log, HasSubstr("[user-ctrl] stop"));
}

// A pause held well past the stall threshold (31 zero-speed seconds) stays a pause: the
// transfer is not resumed or restarted until the store says so.
TEST_F(StoreControlScenario, PauseHeldForFortySecondsStaysPaused) {
  fs::path stage = StageComponent("store");
  AddRandomPayload(stage, 4 << 20);
  RepackComponent("store", stage);
  // The server's stall of 60 s is longer than the 40 s hold, so the connection would look stalled
  // for the whole pause.
  WriteScenario({{{"path", "/files/store.7z"},
                  {"method", "GET"},
                  {"times", 8},
                  {"stall_after", 128 << 10},
                  {"stall_ms", 60000}}});
  pid_t installer = StartInstaller({});
  ASSERT_GT(installer, 0);
  ASSERT_TRUE(WaitForText(LogPath(), "start download store", 30000));
  ASSERT_TRUE(SendCtrl(1));
  ASSERT_TRUE(WaitCount("paused", 1, 10000));
  // Progress records already on their way may still arrive after "paused"; the second lets them
  // land before the count is taken.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int active_before = Count("active");
  // Well beyond the threshold of 31 s, so stall handling that ignored the pause would have acted
  // by now.
  std::this_thread::sleep_for(std::chrono::seconds(40));
  EXPECT_EQ(Count("active"), active_before) << "progress flowed again while paused";
  EXPECT_THAT(Log(), Not(HasSubstr("resume teemo")));
  EXPECT_THAT(Log(), Not(HasSubstr("restart teemo")));
  ASSERT_TRUE(SendCtrl(2));
  EXPECT_EQ(WaitInstaller(installer), kExitCancelled);
}

// The store's stop reaches a silent run inside a setup program: that setup ends, no further
// component starts, and the process ends right after it with nothing registered.
TEST_F(StoreControlScenario, StopDuringASetupEndsTheRunAfterThatSetup) {
  const fs::path marker = work_ / "store-setup.started";
  fs::path stage = StageComponent("store");
  SlowStoreSetup(stage, marker, 6);
  RepackComponent("store", stage);
  pid_t installer = StartInstaller({"--engine-type=1"});
  ASSERT_GT(installer, 0);
  // The marker shows that the setup program is running. A stop sent earlier would hit the download
  // or unpacking instead and take another path.
  ASSERT_TRUE(WaitForText(marker, "", 60000));
  // Read before the send, so the measured time covers the delivery of the stop too.
  const auto stop_sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendCtrl(2));
  const int code = WaitInstaller(installer);
  const auto took = std::chrono::steady_clock::now() - stop_sent;
  // The setup had 6 s to go; Exit waited 3 s of them, so the run ends as a stop time-out.
  EXPECT_EQ(code, kExitStopTimeout);
  // A generous bound for slow machines: it catches a run that hangs after the stop, while the exit
  // code above tells how it ended.
  EXPECT_LT(took, std::chrono::seconds(20));
  // The file belongs to a component that would be set up after the store, so its absence shows
  // that the sequence ended there.
  EXPECT_FALSE(fs::exists(Host(L"C:\\Program Files\\NimbrelBox\\README.txt")))
      << "a component was installed after the stop";
  EXPECT_FALSE(RegKeyExists(L"HKLM\\SOFTWARE\\Zedmont\\Nimbrel"));
  EXPECT_FALSE(fs::exists(Host(platform::GetKnownFolderPath(platform::KnownFolder::kDesktop) +
                               L"\\Pelivo-畅玩手机软件游戏.lnk")));
  EXPECT_THAT(Log(), HasSubstr("[user-ctrl] stop"));
  EXPECT_THAT(Log(), Not(HasSubstr("start install box")));
}

// A second installer started while the first runs its setups is refused and leaves the first
// one's unpack library alone; the first completes.
TEST_F(InstallScenario, SecondInstallerDuringSetupsIsRefused) {
  const fs::path marker = work_ / "store-setup.started";
  fs::path stage = StageComponent("store");
  // The slow setup keeps the first installer busy for 3 s, the window in which the second one has
  // to start and be turned away.
  SlowStoreSetup(stage, marker, 3);
  RepackComponent("store", stage);
  pid_t first = StartInstaller({"--engine-type=1"});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForText(marker, "", 60000));
  // Runs to its end while the first installer is still at work, so any clean-up it does on leaving
  // happens under the first one's feet.
  RunResult second = RunInstaller({"--engine-type=1"});
  EXPECT_EQ(second.exit_code, kExitAnotherInstaller) << second.output;
  EXPECT_EQ(WaitInstaller(first), kExitSuccess);
  EXPECT_EQ(RegText(L"HKLM\\SOFTWARE\\Zedmont\\Nimbrel", L"Version"), L"5.1.0.2");
  // This component follows the store, so its file shows that the first installer could still
  // unpack after the second had come and gone.
  EXPECT_TRUE(fs::exists(Host(L"C:\\Program Files\\NimbrelBox\\README.txt")));
}

}  // namespace
}  // namespace e2e
