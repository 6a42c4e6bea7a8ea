/*
 * Runs the fetcher against a local development server and checks both sides: what the caller gets
 * and what the server was sent. The fixture steers the server through files, with a scenario file
 * that forces answers and a request log that is read back. A deployment file, written per test,
 * decides which hosts the fetcher calls. The cases cover recall queries, the feedback group with
 * its fallbacks, and app details from the server, from memory and from the stored row.
 */
#include "src/common/data/server_data_fetcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/data/config_table.h"
#include "src/common/env/testing/machine.h"
#include "src/testing/test_support.h"
#include "tools/devserver/dev_server.h"

namespace data {
namespace {

using nlohmann::json;

// Spelled out again instead of shared with the fetcher, so a changed path there makes these tests
// fail.
constexpr char kRecallPath[] = "/pcplvopen/pcplv_recall";
constexpr char kAppDetailPath[] = "/pc_plv_client/pcplv_get_app_detail";

// A recall answer whose "fieldS" carries `content` as its text.
std::string RecallWithContent(const std::string& content) {
  // Built from the inside out to {"queue":[{"items":[{"fieldS":{"content":...}}]}]}, with the
  // content as text, not as nested JSON.
  json field;
  field["content"] = content;
  json item;
  item["fieldS"] = field;
  json entry;
  entry["items"] = json::array({item});
  json answer;
  answer["queue"] = json::array({entry});
  return answer.dump();
}

// Holds a running server, the deployment that points at it and a log that can be read in pieces.
// The order in SetUp matters: UseDeployment reads a deployment file from the server's folder that
// the fixture itself does not write, so the server is started first.
class ServerDataFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::Options options;
    options.root = machine_.prefix() / "devserver";
    server_ = std::make_unique<devserver::DevServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    UseDeployment();
    ResetAppDetailCacheForTesting();
    base::Logger::Instance().Start("fetcher_test");
  }
  void TearDown() override {
    base::Logger::Instance().Stop();
    server_->Stop();
    ResetAppDetailCacheForTesting();
    // The variable is restored before the reload, so the deployment is not read from this test's
    // file again.
    deployment_env_.reset();
    base::ReloadDeploymentForTesting();
  }

  std::filesystem::path root() const { return machine_.prefix() / "devserver"; }
  std::string base_url() const {
    return "https://127.0.0.1:" + std::to_string(server_->https_port());
  }
  // Nothing listens on this port, so a connection fails instead of getting an answer.
  static std::string closed_url() {
    return "https://127.0.0.1:" + std::to_string(testing_support::ClosedPort());
  }

  // The server's deployment with some keys replaced.
  void UseDeployment(const json& overrides = json::object()) {
    // Starts from the server's file each time, so overrides from an earlier call do not pile up,
    // and a call without arguments brings the plain deployment back.
    json d = json::parse(testing_support::ReadFileText(root() / "deployment.json"));
    d.update(overrides);
    const auto file = machine_.prefix() / "deployment.json";
    std::ofstream(file, std::ios::trunc) << d.dump();
    // Replaces the variable set by an earlier call; the reload then makes the process take up the
    // new file.
    deployment_env_.emplace("NIMBREL_DEPLOYMENT", file.c_str());
    base::ReloadDeploymentForTesting();
  }

  void SetApiDebugMode(bool on) {
    base::WriteRegQword(base::Hive::kCurrentUser, base::ProductLocations::Instance().root_key(),
                        L"api_debug_mode", on ? 1 : 0);
  }

  // One rule answering `path` with this status and body; an empty path clears the scenario.
  void Answer(const std::string& path, int status, const std::string& body) {
    json rules = json::array();
    if (!path.empty())
      rules.push_back({{"path", path}, {"status", status}, {"body", body}});
    // The file is rewritten as a whole, so a new rule replaces the one before it.
    std::ofstream(root() / "scenario.json", std::ios::trunc) << json{{"rules", rules}}.dump();
  }

  std::vector<json> RequestsTo(const std::string& path) const {
    // The request log holds one JSON object per line and grows through the test, so the result
    // includes requests from earlier steps, oldest first.
    std::vector<json> out;
    std::istringstream lines(testing_support::ReadFileText(root() / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line);
      if (j["path"] == path)
        out.push_back(j);
    }
    return out;
  }

  // Log text written since the previous call.
  std::string TakeLog() {
    // The log is stopped before it is read, so that its text is complete, and started again for
    // what follows.
    base::Logger::Instance().Stop();
    std::string text = testing_support::ReadFileText(base::Logger::Instance().path());
    base::Logger::Instance().Start("fetcher_test");
    // log_seen_ is the length already handed out: with 120 bytes seen and 200 in the file, the
    // last 80 are returned. The min keeps substr from throwing if the file is shorter than that.
    std::string fresh = text.substr(std::min(log_seen_, text.size()));
    log_seen_ = text.size();
    return fresh;
  }

  std::optional<config_table::ConfigRecord> CacheRow(const std::string& pkg) {
    // Opens a connection of its own and so sees what was really stored, not what the fetcher holds
    // in memory.
    return config_table::ConfigTable(config_table::UserDbFile(L"Configs.db"))
        .GetConfig(AppDetailCacheKey(pkg));
  }

  // Declared first and so destroyed last: the server's folder lies under this prefix.
  env::testing::MachineTest machine_;
  std::unique_ptr<devserver::DevServer> server_;
  std::optional<testing_support::ScopedEnvVar> deployment_env_;
  size_t log_seen_ = 0;
};

TEST_F(ServerDataFetcherTest, RecallSendsTheQueryAndReturnsItsAnswer) {
  const json list_s = {{"scene", {{"repStr", json::array({"a"})}}}};
  std::optional<json> answer = FetchPlvRecall("SomeQuery", "somebid", list_s);
  ASSERT_TRUE(answer);
  json served = json::parse(testing_support::ReadFileText(root() / "responses/recall.json"));
  // The expected value comes from the server's own response file, so the test does not repeat its
  // content.
  EXPECT_EQ(*answer, served["queue"][0]["items"][0]["fieldS"]);
  // A second, identical query, made so that the two request ids can be compared.
  ASSERT_TRUE(FetchPlvRecall("SomeQuery", "somebid", list_s));

  std::vector<json> requests = RequestsTo(kRecallPath);
  ASSERT_EQ(requests.size(), 2u);
  const std::string body = requests[0]["body"];
  json sent = json::parse(body);
  EXPECT_EQ(sent["condition"], json({{"bid", "somebid"}, {"listS", list_s}}));
  EXPECT_EQ(sent["reqHead"]["cmd"], "SomeQuery");
  // Upper-case hex digits in groups of 8-4-4-4-12, without braces.
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  const std::string id = sent["reqHead"]["requestId"];
  EXPECT_TRUE(std::regex_match(id, guid)) << id;
  EXPECT_NE(json::parse(requests[1]["body"].get<std::string>())["reqHead"]["requestId"], id);
  const json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["Content-Type"], "application/json");
  // Compared with the size of the body that arrived, in bytes.
  EXPECT_EQ(headers["Content-Length"], std::to_string(body.size()));
  EXPECT_EQ(headers["Vov-Access-Businessid"], "somebid");
}

TEST_F(ServerDataFetcherTest, ApiDebugModePicksTheTestHostForTheRecallOnly) {
  // Two columns say which host is live, one sets debug mode and two give the expected outcome.
  // With the test host alone live and debug on, the recall answers and the detail does not, as the
  // detail request goes to api_host regardless.
  struct Case {
    bool live_api_host;
    bool live_test_host;
    bool debug;
    bool recall_answers;
    bool detail_answers;
  } cases[] = {
      {true, false, false, true, true},
      {true, false, true, false, true},
      {false, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.live_api_host << c.live_test_host << c.debug);
    UseDeployment({{"api_host", c.live_api_host ? base_url() : closed_url()},
                   {"test_api_host", c.live_test_host ? base_url() : closed_url()}});
    SetApiDebugMode(c.debug);
    // Both the map and the stored row are cleared; either could otherwise supply the detail with
    // the server out of reach.
    ResetAppDetailCacheForTesting();
    config_table::ConfigTable(config_table::UserDbFile(L"Configs.db"))
        .DeleteConfig(AppDetailCacheKey("com.zedmont.demo"));
    EXPECT_EQ(FetchPlvRecall("q", "b", json::object()).has_value(), c.recall_answers);
    EXPECT_EQ(FetchAppDetail("com.zedmont.demo").has_value(), c.detail_answers);
  }
}

TEST_F(ServerDataFetcherTest, RecallFailuresGiveNothingAndTheirLogLine) {
  // The unreachable case has to come last, because the deployment it sets is not restored within
  // the loop. Its error code 7 is curl's failure to connect.
  struct Case {
    int status;  // 0: the server cannot be reached
    const char* body;
    const char* line;
  } cases[] = {
      {500, "busy", "[FetchPlvRecall]: curl request fail, error_code: 0, http_code: 500"},
      {200, "", "[FetchPlvRecall]: curl request fail, error_code: 0, http_code: 200"},
      {200, "not json",
       "[FetchPlvRecall]: json parse fail, message: [json.exception.parse_error.101]"},
      {200, R"({"queue":"x"})",
       "[FetchPlvRecall]: json parse fail, message: [json.exception.type_error.305] cannot use "
       "operator[] with a numeric argument with string"},
      {0, "", "[FetchPlvRecall]: curl request fail, error_code: 7, http_code: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.status == 0)
      UseDeployment({{"api_host", closed_url()}});
    Answer(kRecallPath, c.status, c.body);
    EXPECT_FALSE(FetchPlvRecall("q", "b", json::object()));
    // Just the new part of the log is searched, so a line from an earlier case cannot satisfy this
    // one.
    EXPECT_NE(TakeLog().find(c.line), std::string::npos);
  }
}

TEST_F(ServerDataFetcherTest, MissingLevelsOfTheRecallAnswerReadAsNull) {
  // The path breaks off at an empty queue, at a missing "fieldS" and at a missing "queue". Each
  // gives a result that holds JSON null, which differs from no result.
  for (const char* body : {R"({"queue":[]})", R"({"queue":[{"items":[{}]}]})", "{}"}) {
    Answer(kRecallPath, 200, body);
    std::optional<json> answer = FetchPlvRecall("q", "b", json::object());
    ASSERT_TRUE(answer) << body;
    EXPECT_TRUE(answer->is_null()) << body;
  }
}

TEST_F(ServerDataFetcherTest, FeedbackGroupFromTheServerOrItsDefaults) {
  // These defaults differ from the group that the server serves, so a fallback can be told from a
  // real answer.
  UseDeployment({{"default_feedback_group_number", "987654321"},
                 {"default_feedback_group_link", "https://support.test/join?g=987654321"}});
  const FeedbackGroup defaults = DefaultFeedbackGroup();
  EXPECT_EQ(defaults.group_number, "987654321");
  EXPECT_EQ(defaults.group_link, "https://support.test/join?g=987654321");
  // In the case with the number 555 the link is missing: the number is taken over and the link
  // stays at its default, while the error is logged all the same.
  struct Case {
    int status;           // 0: the server's own answer
    const char* content;  // "content" text of the answer
    const char* number;   // nullptr: the default
    const char* link;     // nullptr: the default
    const char* error;    // expected parse error text, nullptr: none
  } cases[] = {
      {0, nullptr, "123456789", "https://support.example.com/join?group=123456789", nullptr},
      {200, "not json", nullptr, nullptr, "[json.exception.parse_error.101]"},
      {200, R"([{"kt_number":"111222333","kt_group_link":"https://x.test/"}])", nullptr, nullptr,
       "[json.exception.type_error.302] type must be number, but is string"},
      {200, R"([{"kt_number":555}])", "555", nullptr,
       "[json.exception.type_error.302] type must be string, but is null"},
      {200, "[]", nullptr, nullptr,
       "[json.exception.type_error.302] type must be number, but is null"},
      {500, "", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "server answer");
    // Status 0 passes an empty path, which clears the rules and lets the server give its own
    // answer.
    Answer(c.status ? kRecallPath : "", c.status, c.content ? RecallWithContent(c.content) : "");
    FeedbackGroup group = FetchFeedbackGroup("");
    EXPECT_EQ(group.group_number, c.number ? c.number : defaults.group_number);
    EXPECT_EQ(group.group_link, c.link ? c.link : defaults.group_link);
    std::string log = TakeLog();
    if (c.error) {
      EXPECT_NE(log.find(std::string("FetchKTGroupCfg json parse error, ") + c.error),
                std::string::npos)
          << log;
    } else {
      // With status 500 the recall logs its own failure line, and no group line may follow it.
      EXPECT_EQ(log.find("FetchKTGroupCfg"), std::string::npos) << log;
    }
  }

  FetchFeedbackGroup("install");
  std::vector<json> requests = RequestsTo(kRecallPath);
  ASSERT_GE(requests.size(), 2u);
  // The oldest request comes from the loop above, where the scene was empty; the newest one
  // carries "install".
  json first = json::parse(requests.front()["body"].get<std::string>());
  EXPECT_EQ(first["reqHead"]["cmd"], "RecallBbsFeedbackCfg");
  EXPECT_EQ(first["condition"]["bid"], "plvpcclient");
  EXPECT_EQ(requests.front()["headers"]["Vov-Access-Businessid"], "plvpcclient");
  EXPECT_EQ(first["condition"]["listS"],
            json::parse(R"({"scene":{"repStr":["unkown"]},"error_code":{"repStr":["0"]}})"));
  json last = json::parse(requests.back()["body"].get<std::string>());
  EXPECT_EQ(last["condition"]["listS"]["scene"]["repStr"], json::array({"install"}));
}

TEST_F(ServerDataFetcherTest, AppDetailIsFetchedCachedAndAskedForOnce) {
  std::optional<AppDetail> detail = FetchAppDetail("com.zedmont.demo");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->pkg_name, "com.zedmont.demo");
  EXPECT_EQ(detail->app_name, "星港物语");
  EXPECT_EQ(detail->icon, base_url() + "/files/icons/com.zedmont.demo.png");
  EXPECT_EQ(detail->downloader_icon, base_url() + "/files/icons/com.zedmont.demo.downloader.png");
  EXPECT_EQ(detail->game_type, 1);
  EXPECT_EQ(detail->developer, "Zedmont");

  std::vector<json> requests = RequestsTo(kAppDetailPath);
  ASSERT_EQ(requests.size(), 1u);
  json sent = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(sent["pkg_name"], "com.zedmont.demo");
  // The count is fixed here, so a change in the number of environment fields has to be made in
  // this test as well.
  EXPECT_EQ(sent["env_info"].size(), 28u);
  // FetchAppDetail passes no headers, so this one is added by net::HttpPost.
  EXPECT_EQ(requests[0]["headers"]["Vov-Access-Businessid"], "pc_plv");

  std::optional<config_table::ConfigRecord> row = CacheRow("com.zedmont.demo");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->key, "nimbrel.com.zedmont.demo.fetcher.cache.app_detail");
  // The row must hold the same text that the writer gives for the returned detail.
  EXPECT_EQ(row->value, AppDetailToJson(*detail));
  EXPECT_FALSE(row->encrypt);
  EXPECT_EQ(row->json_data, "");

  EXPECT_EQ(FetchAppDetail("com.zedmont.demo"), detail);
  // Still one request: the second call was answered from memory.
  EXPECT_EQ(RequestsTo(kAppDetailPath).size(), 1u);
}

TEST_F(ServerDataFetcherTest, AppDetailWithoutDeveloperHasNoDeveloperKey) {
  std::optional<AppDetail> detail = FetchAppDetail("com.zedmont.puzzle");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->developer, "");
  // The key must be missing from the stored text, not present with an empty value.
  EXPECT_FALSE(json::parse(CacheRow("com.zedmont.puzzle")->value).contains("developer"));

  AppDetail d{"p", "n", "i", "d", 2, ""};
  // Compares the whole text, which fixes the order of the keys as well as their values.
  EXPECT_EQ(AppDetailToJson(d),
            R"({"pkg_name":"p","app_name":"n","icon":"i","downloader_icon":"d","game_type":2})");
  d.developer = "dev";
  EXPECT_EQ(AppDetailToJson(d), R"({"pkg_name":"p","app_name":"n","icon":"i",)"
                                R"("downloader_icon":"d","game_type":2,"developer":"dev"})");
}

TEST(AppDetailJsonTest, RequiredKeysAndTypes) {
  const json full = json::parse(
      R"({"pkg_name":"p","app_name":"n","icon":"i","downloader_icon":"d","game_type":3})");
  // Each change overwrites keys of a complete record. Null is accepted for "developer" but refused
  // for "app_name", which is required.
  struct Case {
    const char* change;  // merged into the full record
    bool ok;
  } cases[] = {
      {"{}", true},
      {R"({"developer":null})", true},
      {R"({"developer":"x"})", true},
      {R"({"developer":5})", false},
      {R"({"game_type":"3"})", false},
      {R"({"app_name":null})", false},
      {R"({"icon":1})", false},
  };
  for (const Case& c : cases) {
    json j = full;
    j.update(json::parse(c.change));
    AppDetail out;
    std::string error;
    EXPECT_EQ(ParseAppDetailJson(j, &out, &error), c.ok) << c.change << " " << error;
  }
  json missing = full;
  // Merging can change a key but not remove one, so the missing key is tested apart from the
  // table; the message must name it.
  missing.erase("downloader_icon");
  AppDetail out;
  std::string error;
  EXPECT_FALSE(ParseAppDetailJson(missing, &out, &error));
  EXPECT_NE(error.find("downloader_icon"), std::string::npos);
}

TEST_F(ServerDataFetcherTest, AppDetailFallsBackToTheCacheRow) {
  const std::string pkg = "com.zedmont.cached";
  const AppDetail cached{pkg, "Cached", "https://i.test/a.png", "https://i.test/b.png", 4, ""};
  json wrong_type = json::parse(R"({"code":0,"data":{"apps":{}}})");
  wrong_type["data"]["apps"][pkg] = json::parse(AppDetailToJson(cached));
  // A record that is correct but for one type: "4" as text where the number 4 belongs. It must be
  // refused as a whole and not used in part.
  wrong_type["data"]["apps"][pkg]["game_type"] = "4";
  // The unreachable case comes last, since its deployment stays in force until UseDeployment is
  // called after the loop.
  struct Case {
    const char* name;
    int status;  // 0: the server's own answer (which does not know the package); -1: unreachable
    std::string body;
  } cases[] = {
      {"package missing", 0, ""},  {"server error", 500, "busy"},
      {"not json", 200, "<html>"}, {"game_type a string", 200, wrong_type.dump()},
      {"unreachable", -1, ""},
  };
  // Stays open while FetchAppDetail opens the same file through a connection of its own, so each
  // change made here must be visible there.
  config_table::ConfigTable table(config_table::UserDbFile(L"Configs.db"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status < 0)
      UseDeployment({{"api_host", closed_url()}});
    Answer(c.status > 0 ? kAppDetailPath : "", c.status, c.body);

    table.DeleteConfig(AppDetailCacheKey(pkg));
    // For each server failure the row is tried in three states: absent, unreadable and good. The
    // first two give nothing and the third gives the stored detail.
    EXPECT_FALSE(FetchAppDetail(pkg));

    table.SetConfig({AppDetailCacheKey(pkg), "{broken", false, ""});
    EXPECT_FALSE(FetchAppDetail(pkg));

    table.SetConfig({AppDetailCacheKey(pkg), AppDetailToJson(cached), false, ""});
    EXPECT_EQ(FetchAppDetail(pkg), cached);
  }
  // A record from the cache is not kept in memory: every call asks the server again.
  UseDeployment();
  Answer("", 0, "");
  // Counted first because the log already holds the requests of the loop; two more calls must add
  // exactly two.
  const size_t before = RequestsTo(kAppDetailPath).size();
  FetchAppDetail(pkg);
  FetchAppDetail(pkg);
  EXPECT_EQ(RequestsTo(kAppDetailPath).size(), before + 2);
}

TEST_F(ServerDataFetcherTest, PackageNameIsOnlyData) {
  // Holds a quote, a complete SQL statement and a comment mark. Pasted into the statement text, it
  // could end the string and delete rows.
  const std::string pkg = "x'); DELETE FROM configs; --\"";
  config_table::ConfigTable table(config_table::UserDbFile(L"Configs.db"));
  // This row would be gone if the DELETE in the package name were ever run.
  ASSERT_TRUE(table.SetConfig({"other", "kept", false, ""}));
  // Adds the odd name to the server's catalogue while the server is running, so the test relies on
  // the edited file being picked up.
  json catalogue = json::parse(testing_support::ReadFileText(root() / "responses/app_detail.json"));
  catalogue["data"]["apps"][pkg] = {{"pkg_name", pkg},
                                    {"app_name", "Quote"},
                                    {"icon", "i"},
                                    {"downloader_icon", "d"},
                                    {"game_type", 0}};
  std::ofstream(root() / "responses/app_detail.json", std::ios::trunc) << catalogue.dump();

  std::optional<AppDetail> detail = FetchAppDetail(pkg);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->pkg_name, pkg);
  EXPECT_EQ(table.GetConfig("other")->value, "kept");

  // A later run with the server down gets it from the row.
  ResetAppDetailCacheForTesting();
  Answer(kAppDetailPath, 503, "down");
  // With the map cleared and the server answering 503, the row is the one source left, so the name
  // must also work as part of a key that is looked up.
  EXPECT_EQ(FetchAppDetail(pkg), detail);
}

}  // namespace
}  // namespace data
