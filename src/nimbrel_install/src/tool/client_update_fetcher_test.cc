// The real component list request against loopback servers that refuse, say nothing or answer
// badly: each run ends with its code, in bounded time.
#include "src/nimbrel_install/src/tool/client_update_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/common/base/deployment.h"
#include "src/common/base/product_locations.h"
#include "src/common/net/testing/hostile_server.h"
#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

using net::testing::HostileServer;
namespace fs = std::filesystem;

// Serves as hostile_path in each test here that starts a server, tying the scripted behaviour to
// the component list request.
constexpr char kPath[] = "/v3/pcplv_client_update";

// Runs the real request inside a fresh prefix. The retry delay, list budget and deployment are
// process-wide, so TearDown has to put all of them back or later tests would run with the
// shortened values.
class ClientUpdateRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    config_ = std::make_unique<GlobalConfig>(std::vector<std::string>{});
    // Fifteen attempts have fourteen pauses between them; at 2 s each they would add 28 s to the
    // refused-connection run.
    SetRetryDelayForTesting(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    SetRetryDelayForTesting(std::chrono::milliseconds(2000));
    // These numbers and the 2000 ms above are written out, not read back, so they must follow the
    // defaults if those change.
    SetListBudgetForTesting(std::chrono::milliseconds(120000), std::chrono::milliseconds(20000));
    // The variable goes before the reload; reloading first would pick up this test's
    // deployment.json again.
    unsetenv("NIMBREL_DEPLOYMENT");
    base::ReloadDeploymentForTesting();
    config_.reset();
    base::ProductLocations::Instance().ResetForTesting();
  }

  // Must be called before Request(): it writes a deployment file that sets api_host alone, then
  // reloads so that the next request goes to the loopback port.
  void PointApiAt(int port) {
    const fs::path file = prefix_.path() / "deployment.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reload reads it.
    std::ofstream(file)
        << nlohmann::json{{"api_host", "http://127.0.0.1:" + std::to_string(port)}}.dump();
    setenv("NIMBREL_DEPLOYMENT", file.c_str(), 1);
    base::ReloadDeploymentForTesting();
  }

  // The request with its retries recorded.
  ComponentListAnswer Request() {
    // Cleared for each request, so a test that sends several sees the retries of the last one.
    retries_.clear();
    return RequestClientUpdateInfo([this](int attempt) { retries_.push_back(attempt); });
  }

  // Wraps a body in a complete 200 response. The length is computed from the body ({"code":0}
  // gives 10), so the transfer succeeds and a failure can come from the content alone.
  static HostileServer::Behaviour Answer(const std::string& body) {
    HostileServer::Behaviour b;
    b.mode = HostileServer::Mode::kRawAnswer;
    b.hostile_path = kPath;
    b.raw_answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return b;
  }

  platform::ScopedPrefixForTesting prefix_;
  std::unique_ptr<GlobalConfig> config_;
  std::vector<int> retries_;
};

TEST_F(ClientUpdateRequestTest, RefusedConnectionTriesFifteenTimesThenTheFallback) {
  PointApiAt(testing_support::ClosedPort());
  const ComponentListAnswer answer = Request();
  EXPECT_FALSE(answer.info);
  EXPECT_EQ(answer.failure.code, kExitListRequestFailed);
  EXPECT_EQ(answer.failure.detail[1], 7);  // CURLE_COULDNT_CONNECT
  EXPECT_NE(answer.failure.detail[3], 0);  // the fallback failed too
  // The first attempt is not announced, so fifteen attempts give the numbers 2 to 15, fourteen in
  // all. The fallback is not announced either.
  ASSERT_EQ(retries_.size(), 14u);
  EXPECT_EQ(retries_.front(), 2);
  EXPECT_EQ(retries_.back(), 15);
}

// A server that takes the request and says nothing: the whole request, attempts and fallback,
// ends within its budget instead of 15 stall limits and the fallback's.
TEST_F(ClientUpdateRequestTest, SilentServerFailsWithinTheListBudget) {
  HostileServer::Behaviour b;
  b.mode = HostileServer::Mode::kNeverAnswers;
  b.hostile_path = kPath;
  HostileServer server(b);
  PointApiAt(server.port());
  // Of these 3 s the fallback keeps 1 s, which leaves about 2 s for the ordinary attempts.
  SetListBudgetForTesting(std::chrono::milliseconds(3000), std::chrono::milliseconds(1000));
  const auto start = std::chrono::steady_clock::now();
  const ComponentListAnswer answer = Request();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer.info);
  EXPECT_EQ(answer.failure.code, kExitListRequestFailed);
  // One attempt alone would have waited for the 30-s stall limit.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GE(server.connections(), 2);  // at least one attempt and the fallback
}

TEST_F(ClientUpdateRequestTest, UnusableAnswersEndWithTheirCode) {
  nlohmann::json escaping = {{"name", "../x"}, {"type", 1}, {"url", "https://x/s.7z"},
                             {"md5", "00"},    {"size", 1}, {"version", "1.0"}};
  nlohmann::json no_components = {{"code", 0}, {"data", {{"version", "1"}}}};
  // An explicit empty array is needed: a default-made json value is null and would be dumped as
  // null, not as [].
  no_components["data"]["components"] = nlohmann::json::array();
  // Copied before the component is added, so no_components keeps its empty list.
  nlohmann::json bad_name = no_components;
  bad_name["data"]["components"].push_back(escaping);
  struct Case {
    const char* name;
    std::string body;
    int32_t code;
  };
  const Case cases[] = {
      {"not JSON", "<html>busy</html>", kExitListUnusable},
      {"code not 0", R"({"code":5,"msg":"closed"})", kExitListUnusable},
      {"no data", R"({"code":0})", kExitListUnusable},
      {"no components", no_components.dump(), kExitListUnusable},
      {"a name that leaves its folder", bad_name.dump(), kExitListUnusable},
  };
  // The answer is fixed when a server is built, so each case gets its own server and points the
  // API at the new port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(Answer(c.body));
    PointApiAt(server.port());
    const ComponentListAnswer answer = Request();
    EXPECT_FALSE(answer.info);
    EXPECT_EQ(answer.failure.code, c.code);
    EXPECT_TRUE(retries_.empty());  // an answer came: nothing to retry
  }
}

}  // namespace
}  // namespace nimbrel
