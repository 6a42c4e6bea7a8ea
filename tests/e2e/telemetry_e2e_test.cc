// Telemetry of a silent install: events reach the devserver's collector, also after an outage.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "src/common/base/registry_values.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using namespace nimbrel;  // exit codes by name

using ::testing::Contains;

class TelemetryScenario : public InstallScenario {
 protected:
  void SetUp() override {
    InstallScenario::SetUp();
    if (!Ports().contains("collector"))
      GTEST_SKIP() << "devserver built without its collector";
  }
  int Count(const std::string& code,
            const std::string& key = "",
            const std::string& value = "") const {
    int n = 0;
    for (const auto& e : Events()) {
      if (e.value("event_code", "") != code)
        continue;
      if (!key.empty() && e["params"].value(key, "") != value)
        continue;
      ++n;
    }
    return n;
  }
  bool WaitCount(const std::string& code,
                 const std::string& key,
                 const std::string& value,
                 int n,
                 int timeout_ms) const {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      if (Count(code, key, value) >= n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void SetEventPort(int port) {
    const auto path = server_ / "deployment.json";
    nlohmann::json d = nlohmann::json::parse(ReadFile(path));
    d["event_port"] = port;
    std::ofstream(path) << d.dump();
  }
};

using testing_support::ClosedPort;

TEST_F(TelemetryScenario, SilentInstallEventsReachTheCollector) {
  RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  // The installer drains its queue for a moment at exit; what is left goes with the next run.
  EXPECT_TRUE(WaitCount("common_action", "state", "complete", 1, 5000));
  EXPECT_EQ(Count("common_action", "state", "start"), 1);
  EXPECT_GE(Count("cgi_monitor"), 1);
  std::vector<std::string> codes;
  for (const auto& e : Events())
    codes.push_back(e.value("event_code", ""));
  EXPECT_THAT(codes, Contains("env_status"));
  for (const auto& e : Events()) {
    EXPECT_FALSE(e.value("app_key", "").empty());
    EXPECT_EQ(e["params"].value("event_code", ""), e.value("event_code", ""));
  }
  const auto cgi = Events();
  for (const auto& e : cgi) {
    if (e.value("event_code", "") == "cgi_monitor") {
      EXPECT_FALSE(e["params"].value("cgi_request_url", "").empty()) << e.dump();
    }
  }
}

// An install source of 100,000 characters, copied into every event, is cut short: no event
// outgrows a frame, so the collector gets every one of them.
TEST_F(TelemetryScenario, HugeInstallSourceSilencesNothing) {
  // Installed first: later runs keep the recorded install source and copy it into every event.
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  ASSERT_TRUE(WaitCount("env_status", "", "", 1, 5000));
  // Hardly compressible, as a real source of that size may be.
  std::mt19937 rng(5);
  std::string source = "源";
  while (source.size() < 100000)
    source += static_cast<char>('!' + rng() % 94);
  ASSERT_TRUE(base::WriteRegText(platform::Hive::kLocalMachine, L"SOFTWARE\\Zedmont\\Nimbrel",
                                 L"InstallSource", platform::Utf8ToWide(source)));
  const size_t before = Events().size();
  const int env_before = Count("env_status");
  RunResult r = RunInstaller({});
  ASSERT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_TRUE(WaitCount("env_status", "", "", env_before + 1, 5000));
  const auto events = Events();
  ASSERT_GT(events.size(), before);
  for (size_t i = before; i < events.size(); ++i) {
    const std::string value = events[i]["params"].value("install_source", "");
    // 1 KiB before the wire's escaping.
    EXPECT_LT(value.size(), 4096u);
    EXPECT_TRUE(value.ends_with("...[truncated]")) << events[i].value("event_code", "");
  }
  EXPECT_THAT(ReadFile(LogPath()), ::testing::Not(::testing::HasSubstr("dropped")));
}

// A run of about a second (the product is installed) still delivers what its background
// threads prepared: their events are queued before the transport stops, not lost at exit.
TEST_F(TelemetryScenario, ShortRunDeliversItsEnvironmentStatus) {
  ASSERT_EQ(RunInstaller({}).exit_code, kExitSuccess);
  ASSERT_TRUE(WaitCount("env_status", "", "", 1, 5000));
  const int before = Count("env_status");
  RunResult again = RunInstaller({});
  ASSERT_EQ(again.exit_code, kExitSuccess) << again.output;
  EXPECT_TRUE(WaitCount("env_status", "", "", before + 1, 5000)) << Count("env_status");
  EXPECT_THAT(ReadFile(LogPath()), ::testing::Not(::testing::HasSubstr("still running after")));
}

TEST_F(TelemetryScenario, EventsOfARunWithoutCollectorArriveWithTheNextRun) {
  const int port = Ports()["collector"].get<int>();
  SetEventPort(ClosedPort());
  RunResult first = RunInstaller({});
  ASSERT_EQ(first.exit_code, kExitSuccess) << first.output;
  EXPECT_EQ(Count("common_action"), 0);

  // The queue on disk is looked at a few seconds into a run: make the next run a slow one (the
  // product looks uninstalled and the list server answers late).
  std::filesystem::remove(
      Host(L"C:\\Program Files\\Zedmont\\Nimbrel\\Application\\5.1.0.2\\Nimbrel.exe"));
  WriteScenario({{{"path", "/v3/pcplv_client_update"}, {"times", 1}, {"delay_ms", 8000}}});
  SetEventPort(port);
  RunResult second = RunInstaller({});
  ASSERT_EQ(second.exit_code, kExitSuccess) << second.output;
  // Both runs' start events, the first one's from the queue on disk.
  EXPECT_TRUE(WaitCount("common_action", "state", "start", 2, 15000))
      << Count("common_action", "state", "start");
}

}  // namespace
}  // namespace e2e
