// The installer against servers that misbehave slowly or hugely: a collector that answers without
// end, trickles or sends a decode bomb; an API that never answers or answers 1 GiB; successors
// that never end or are not served over TLS. Every run must end in bounded time and memory with
// the usual outcome. Wall time and peak resident memory of each run are printed for the record.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "pharox_sdk/src/report/report_crypto.h"
#include "pharox_sdk/src/report/report_package.h"
#include "pharox_sdk/src/report/struct_codec.h"
#include "src/common/net/testing/hostile_server.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/paths.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using namespace nimbrel;  // exit codes by name
using net::testing::HostileServer;
using Mode = HostileServer::Mode;
namespace fs = std::filesystem;

// Deadlines of the installer's requests in these runs (the real ones are up to minutes).
constexpr char kTimeLimitMs[] = "1500";
// No run may take longer than this, nor hold more memory.
constexpr double kRunLimitSeconds = 90;
constexpr long kRssLimitKiB = 300 * 1024;

struct Measured {
  int exit_code = -1;  // -1: still running after the limit, then killed
  double seconds = 0;
  long peak_rss_kib = 0;
};

// Waits for the child (killing it after the limit) and measures wall time and peak RSS.
Measured MeasureChild(pid_t pid, double limit_s) {
  Measured m;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(limit_s);
  int status = 0;
  rusage usage{};
  bool killed = false;
  while (true) {
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid)
      break;
    if (done < 0)
      return m;
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_rss_kib = usage.ru_maxrss;
  if (!killed)
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

// An answer frame, encrypted with the fallback session key, whose body inflates to a list of
// `zeros` one-byte values (tens of megabytes from a frame below 64 KiB).
std::string ListBombFrame(const std::string& key, size_t zeros) {
  pharox::StructWriter envelope;
  envelope.BeginList(1, zeros);
  std::string body = envelope.Take();
  body.append(zeros, static_cast<char>(0x0C));
  pharox::StructWriter socket_response;
  socket_response.WriteInt(0, 0);
  socket_response.WriteStringMap(1, {});
  socket_response.WriteBytes(2, *pharox::AesEncrypt(key, *pharox::GzipCompress(body)));
  std::string frame;
  if (pharox::WrapFrame(socket_response.data(), &frame) != pharox::EncodeStatus::kOk)
    return {};
  return frame;
}

class HostileScenario : public InstallScenario {
 protected:
  // The devserver's deployment with some values replaced, for the next runs.
  void OverrideDeployment(const nlohmann::json& values) {
    nlohmann::json d = nlohmann::json::parse(ReadFile(server_ / "deployment.json"));
    for (const auto& [k, v] : values.items())
      d[k] = v;
    fs::path file = work_ / "hostile-deployment.json";
    std::ofstream(file) << d.dump();
    setenv("NIMBREL_DEPLOYMENT", file.c_str(), 1);
  }
  void UseCollector(const HostileServer& s) {
    OverrideDeployment({{"event_host", "127.0.0.1"}, {"event_port", s.port()}});
  }
  void UseApi(const HostileServer& s) {
    const std::string base = "http://127.0.0.1:" + std::to_string(s.port());
    OverrideDeployment({{"api_host", base}, {"test_api_host", base}});
  }
  Measured Run(const std::string& name) {
    pid_t pid = SpawnProcess({installer_.string(), "--mode=2"}, work_ / "installer.out",
                             {std::string("NIMBREL_NET_TIME_LIMIT_MS=") + kTimeLimitMs});
    Measured m = MeasureChild(pid, kRunLimitSeconds);
    std::printf("[hostile] %s: exit %d, %.1f s, peak RSS %ld KiB\n", name.c_str(), m.exit_code,
                m.seconds, m.peak_rss_kib);
    EXPECT_LT(m.peak_rss_kib, kRssLimitKiB) << name;
    return m;
  }
  static HostileServer::Behaviour Collector(Mode mode) {
    HostileServer::Behaviour b;
    b.mode = mode;
    b.http = false;
    b.trickle_ms = 2000;
    return b;
  }
  static HostileServer::Behaviour PolicyApi(Mode mode, unsigned long long length = 0) {
    HostileServer::Behaviour b;
    b.mode = mode;
    b.hostile_path = "/pc_plv/pcplv_get_downloader_policy";
    b.announced_length = length;
    return b;
  }
  bool SuccessorLeft() const {
    fs::path temp = Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp, ec)) {
      if (e.path().filename().string().rfind("nimbrel_installer_", 0) == 0)
        return true;
    }
    return false;
  }
  void WritePolicy(const std::string& url) {
    nlohmann::json policy = {
        {"msg", "SUCCESS"},
        {"data", {{"need_update", 1}, {"policy_id", 1}, {"supply_id", 2}, {"download_url", url}}}};
    std::ofstream(server_ / "responses" / "downloader_policy.json") << policy.dump();
  }
};

// The collector answers every upload without end, trickles a byte every two seconds, or never
// answers: each upload fails within its limits and the install ends as usual.
TEST_F(HostileScenario, SlowOrEndlessCollectorsDoNotHoldTheInstaller) {
  const struct {
    const char* name;
    Mode mode;
  } cases[] = {
      {"collector endless answer", Mode::kEndless},
      {"collector trickle", Mode::kTrickle},
      {"collector never answers", Mode::kNeverAnswers},
  };
  for (const auto& c : cases) {
    HostileServer collector(Collector(c.mode));
    UseCollector(collector);
    Measured m = Run(c.name);
    EXPECT_EQ(m.exit_code, kExitSuccess) << c.name << ReadFile(work_ / "installer.out");
    EXPECT_LT(m.seconds, 60) << c.name;
    EXPECT_GT(collector.connections(), 0) << c.name;
  }
}

// A valid frame whose body inflates to tens of millions of tiny values.
TEST_F(HostileScenario, CollectorListBombIsNotDecoded) {
  nlohmann::json d = nlohmann::json::parse(ReadFile(server_ / "deployment.json"));
  const std::string key = d.value("fallback_session_key", std::string("d20266bc4c3386b5"));
  HostileServer::Behaviour b = Collector(Mode::kRawAnswer);
  b.raw_answer = ListBombFrame(key, 48u << 20);
  ASSERT_FALSE(b.raw_answer.empty()) << "the bomb does not fit a frame";
  HostileServer collector(b);
  // A collector key that cannot be read makes the installer use the fallback session key, which
  // this collector knows.
  OverrideDeployment({{"event_host", "127.0.0.1"},
                      {"event_port", collector.port()},
                      {"collector_public_key_pem", "not a key"}});
  Measured m = Run("collector list bomb");
  EXPECT_EQ(m.exit_code, kExitSuccess) << ReadFile(work_ / "installer.out");
  EXPECT_GT(collector.bytes_sent(), 0u);
}

// The self-update check meets an API that never answers, trickles, or answers 1 GiB; the
// component list gets a quick refusal, so each run ends with 6 once the check has given up.
TEST_F(HostileScenario, HostileApiAnswersEndTheRunInBoundedTime) {
  const struct {
    const char* name;
    HostileServer::Behaviour behaviour;
  } cases[] = {
      {"api never answers", PolicyApi(Mode::kNeverAnswers)},
      {"api trickle", PolicyApi(Mode::kTrickle)},
      {"api 1 GiB answer", PolicyApi(Mode::kEndless, 1ull << 30)},
      {"api endless answer", PolicyApi(Mode::kEndless)},
  };
  for (const auto& c : cases) {
    HostileServer::Behaviour b = c.behaviour;
    b.trickle_ms = 200;
    HostileServer api(b);
    UseApi(api);
    Measured m = Run(c.name);
    EXPECT_EQ(m.exit_code, kExitListUnusable) << c.name << ReadFile(work_ / "installer.out");
    EXPECT_LT(m.seconds, 60) << c.name;
    // The policy request, its fallback's attempts and the list request.
    EXPECT_GE(api.connections(), 3) << c.name;
  }
}

// Successors that would never end: over plain HTTP and from a file URL they are not fetched at
// all; over HTTPS the download stops at the allowed size. The install goes on either way and no
// partial successor stays.
TEST_F(HostileScenario, EndlessSuccessorsAreRefusedOrCutAndLeaveNothing) {
  HostileServer endless(PolicyApi(Mode::kEndless));
  const std::string http_url =
      "http://127.0.0.1:" + std::to_string(endless.port()) + "/pc_plv/pcplv_get_downloader_policy";
  // A sparse file above the allowed size, sent without a length.
  {
    std::ofstream big(server_ / "files" / "big.exe", std::ios::binary);
    big.seekp((300ll << 20) - 1);
    big.put('x');
  }
  WriteScenario(nlohmann::json::array({{{"path", "/files/big.exe"}, {"chunked", true}}}));
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"successor endless http", http_url},
      {"successor file:///dev/zero", "file:///dev/zero"},
      {"successor 300 MiB https", "{{https}}/files/big.exe"},
  };
  for (const auto& c : cases) {
    WritePolicy(c.url);
    Measured m = Run(c.name);
    EXPECT_EQ(m.exit_code, kExitSuccess) << c.name << ReadFile(work_ / "installer.out");
    EXPECT_LT(m.seconds, 60) << c.name;
    EXPECT_FALSE(SuccessorLeft()) << c.name;
  }
  EXPECT_EQ(endless.connections(), 0);
  EXPECT_EQ(CountRequests("/files/big.exe"), 2);  // libcurl, then the fallback
}

}  // namespace
}  // namespace e2e
