#include "src/nimbrel_install/src/tool/self_update.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "src/common/base/code_signature.h"
#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/base/testing/throw_counter.h"
#include "src/common/net/win_http_request.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/global_config/install_block.h"
#include "src/nimbrel_install/src/global_config/install_config_reader.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

using testing_support::ReadFileText;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns the image followed by a signature block over the image alone. The value() call throws
// when no block could be built, so an unusable key fails the test instead of yielding an unsigned
// file.
std::string Signed(const std::string& image) {
  std::string error;
  return image +
         base::BuildCodeSignatureBlock(image, ReadFileText(DEV_PUBLISHER_KEY), &error).value();
}

// Image, signature over image and configuration, configuration: the publisher's own tailoring.
std::string SignedWithConfig(const std::string& image, const std::string& config) {
  std::string error;
  // The configuration goes in twice: to the block builder, so that the signature covers it, and
  // after the block, because the configuration is read from the end of the file.
  return image +
         base::BuildCodeSignatureBlock(image, ReadFileText(DEV_PUBLISHER_KEY), &error, config)
             .value() +
         config;
}

// ---- policy answers ----

TEST(DownloaderPolicyTest, AnswerTable) {
  // The need_update column counts only in the kOk rows. The later rows each break one thing: the
  // case of "SUCCESS", a missing key, a wrong type, the outer shape or the JSON itself.
  struct Case {
    const char* body;
    PolicyParse result;
    bool need_update;
  } cases[] = {
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":3,"supply_id":4,"download_url":"u"}})",
       PolicyParse::kOk, true},
      {R"({"msg":"SUCCESS","data":{"need_update":true,"policy_id":3,"supply_id":4,"download_url":"u"}})",
       PolicyParse::kOk, true},
      {R"({"msg":"SUCCESS","data":{"need_update":false,"policy_id":3,"supply_id":4,"download_url":"u"}})",
       PolicyParse::kOk, false},
      {R"({"msg":"SUCCESS","data":{"need_update":0,"policy_id":3,"supply_id":4,"download_url":""}})",
       PolicyParse::kOk, false},
      {R"({"msg":"SUCCESS","data":{"need_update":2,"policy_id":3,"supply_id":4,"download_url":"u"}})",
       PolicyParse::kOk, false},
      {R"({"msg":"success","data":{"need_update":1,"policy_id":3,"supply_id":4,"download_url":"u"}})",
       PolicyParse::kNotSuccess, false},
      {R"({"msg":"FAIL"})", PolicyParse::kNotSuccess, false},
      {R"({"msg":"SUCCESS"})", PolicyParse::kParseFailed, false},
      {R"({"data":{"need_update":1,"policy_id":3,"supply_id":4,"download_url":"u"}})",
       PolicyParse::kParseFailed, false},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":3,"download_url":"u"}})",
       PolicyParse::kParseFailed, false},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":3,"supply_id":4}})",
       PolicyParse::kParseFailed, false},
      {R"({"msg":"SUCCESS","data":{"need_update":"1","policy_id":3,"supply_id":4,"download_url":"u"}})",
       PolicyParse::kParseFailed, false},
      {R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":3,"supply_id":4,"download_url":7}})",
       PolicyParse::kParseFailed, false},
      {R"({"msg":"SUCCESS","data":[]})", PolicyParse::kParseFailed, false},
      {R"([1,2])", PolicyParse::kParseFailed, false},
      {"{not json", PolicyParse::kParseFailed, false},
  };
  for (const Case& c : cases) {
    DownloaderPolicy policy;
    std::string error;
    // Placed around the parse call to show that bad answers come back as results and not as
    // exceptions.
    base::testing::ScopedThrowCounter throws;
    PolicyParse result = ParseDownloaderPolicy(c.body, &policy, &error);
    EXPECT_EQ(throws.count(), 0) << c.body;
    EXPECT_EQ(result, c.result) << c.body;
    // Compared only on success, because the parser does not write the policy otherwise.
    if (result == PolicyParse::kOk) {
      EXPECT_EQ(policy.need_update, c.need_update) << c.body;
    }
    // Error text and kParseFailed must go together: a refusal such as {"msg":"FAIL"} leaves the
    // text empty.
    EXPECT_EQ(error.empty(), result != PolicyParse::kParseFailed) << c.body;
  }
}

TEST(DownloaderPolicyTest, RequestBodyKeyOrder) {
  // "os" comes before "cpu" on purpose: a JSON type that sorts its keys would put "cpu" first and
  // fail here. The report data must appear as an escaped string, the system information as an
  // object.
  EXPECT_EQ(
      BuildPolicyRequestBody(R"({"os":"10","cpu":"x"})", R"({"channel_id":7})", "5.1.0.2"),
      R"({"env_info":{"os":"10","cpu":"x"},"report_data":"{\"channel_id\":7}","version":"5.1.0.2"})");
  std::string error;
  // Empty system information is an error with the parser's message, not an empty object in the
  // body.
  EXPECT_EQ(BuildPolicyRequestBody("", "{}", "1", &error), std::nullopt);
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

// ---- the update with a scripted network ----

struct Call {
  // Names the transport method called, which is how a test tells the first attempt from the
  // fallback. Posts leave path empty and downloads leave body empty.
  std::string op;
  std::string url;
  std::string body;
  std::wstring path;
};

struct Script {
  // One queue serves both post methods, so the first answer goes to HttpPost and the next to its
  // fallback.
  std::deque<net::HttpResponse> posts;
  // Each download answer, and the bytes it leaves in the file (none: no file).
  std::deque<std::pair<net::HttpResponse, std::optional<std::string>>> downloads;
  // Requests in the order they were made, including those that found no answer queued.
  std::vector<Call> calls;
};

class FakeTransport : public SelfUpdateTransport {
 public:
  // The script is borrowed, not owned, and must outlive the transport.
  explicit FakeTransport(Script* script) : script_(script) {}
  net::HttpResponse HttpPost(const std::string& url, const std::string& body) override {
    return Post("HttpPost", url, body);
  }
  net::HttpResponse WinHttpPost(const std::string& url, const std::string& body) override {
    return Post("WinHttpPost", url, body);
  }
  net::HttpResponse HttpDownload(const std::string& url, const std::wstring& path) override {
    return Download("HttpDownload", url, path);
  }
  net::HttpResponse WinHttpDownload(const std::string& url, const std::wstring& path) override {
    return Download("WinHttpDownload", url, path);
  }

 private:
  net::HttpResponse Post(const char* op, const std::string& url, const std::string& body) {
    // Recorded before an answer is looked up, so a request beyond the end of the queue still shows
    // in the list.
    script_->calls.push_back({op, url, body, L""});
    // With nothing queued the request fails with error code 7 and no HTTP status, which makes
    // SelfUpdate fall back or give up.
    if (script_->posts.empty())
      return net::HttpResponse{"", "", 0, 7};
    net::HttpResponse r = script_->posts.front();
    script_->posts.pop_front();
    return r;
  }
  net::HttpResponse Download(const char* op, const std::string& url, const std::wstring& path) {
    script_->calls.push_back({op, url, "", path});
    if (script_->downloads.empty())
      return net::HttpResponse{"", "", 0, 7};
    auto [r, content] = script_->downloads.front();
    script_->downloads.pop_front();
    // Written whether or not the answer is a success, so a case can leave a partial file behind a
    // failed download. An empty optional leaves the disk untouched.
    if (content)
      std::ofstream(*platform::ToHostPath(path), std::ios::binary) << *content;
    return r;
  }
  Script* script_;
};

// HTTP status 200 and error code 0. Downloads use it with no body, since their bytes go to the
// file.
net::HttpResponse Ok(std::string body = "") {
  return net::HttpResponse{std::move(body), "", 200, 0};
}

constexpr char kNeedUpdate[] =
    R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":1,"supply_id":2,"download_url":"https://dl.example/new.exe"}})";

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locations object is shared by the whole process, so state from an earlier test is
    // cleared before Init.
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    base::Logger::Instance().Start("self_update_test");
    config_.Init();
    // Fixed system information replaces the collector, which makes the request body the same on
    // every machine.
    update_ = std::make_unique<SelfUpdate>(std::make_unique<FakeTransport>(&script_),
                                           [] { return std::string(R"({"os":"10"})"); });
    // The public half of the key that Signed uses; without it Update would check against the
    // deployment's key.
    update_->SetPublisherKeyForTesting(ReadFileText(DEV_PUBLISHER_PUBKEY));
  }
  void TearDown() override {
    base::Logger::Instance().Stop();
    base::ProductLocations::Instance().ResetForTesting();
  }
  std::string Log() {
    // The logger is stopped before its file is read and started again afterwards, so the test can
    // go on logging.
    base::Logger::Instance().Stop();
    std::string text = ReadFileText(base::Logger::Instance().path());
    base::Logger::Instance().Start("self_update_test");
    return text;
  }
  // Reduces the calls to their names, so one comparison checks both their number and their order.
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Call& c : script_.calls)
      ops.push_back(c.op);
    return ops;
  }

  platform::ScopedPrefixForTesting prefix_;
  // The same JSON shows up in the request in two ways: whole, as the report data, and through its
  // version.
  GlobalConfig config_{{"--from-source", R"({"channel_id":7,"version":"5.1.0.2"})"}};
  // Declared before update_, so it is destroyed after the transport that points to it. Assigning a
  // new Script keeps the address, which lets a test start over with the same SelfUpdate.
  Script script_;
  std::unique_ptr<SelfUpdate> update_;
};

TEST_F(SelfUpdateTest, AsksTheApiHostWithTheBodyAndKeepsTheUrl) {
  script_.posts.push_back(Ok(kNeedUpdate));
  EXPECT_TRUE(update_->IsNeedSelfUpdate());
  // A usable first answer must not cause a second request.
  ASSERT_EQ(Ops(), std::vector<std::string>{"HttpPost"});
  EXPECT_EQ(script_.calls[0].url,
            base::GetDeployment().api_host + "/pc_plv/pcplv_get_downloader_policy");
  EXPECT_EQ(
      script_.calls[0].body,
      R"({"env_info":{"os":"10"},"report_data":"{\"channel_id\":7,\"version\":\"5.1.0.2\"}","version":"5.1.0.2"})");
  EXPECT_EQ(update_->download_url(), "https://dl.example/new.exe");
}

TEST_F(SelfUpdateTest, DebugModeUsesTheTestHost) {
  // Written under the product's root key, so SetUp must have set the locations first.
  base::WriteRegQword(platform::Hive::kCurrentUser, base::ProductLocations::Instance().root_key(),
                      L"api_debug_mode", 1);
  script_.posts.push_back(Ok(kNeedUpdate));
  EXPECT_TRUE(update_->IsNeedSelfUpdate());
  EXPECT_EQ(script_.calls[0].url,
            base::GetDeployment().test_api_host + "/pc_plv/pcplv_get_downloader_policy");
  // If the two hosts were equal, the check above would pass without debug mode having any effect.
  EXPECT_NE(base::GetDeployment().test_api_host, base::GetDeployment().api_host);
}

TEST_F(SelfUpdateTest, FailedOrEmptyAnswersFallBackOnceThenGiveUp) {
  // The first answers show the three kinds of failure: a bad HTTP status, a transport error, and a
  // good status with an empty body. The last two rows fail twice and must end in no update.
  struct Case {
    net::HttpResponse first;
    std::optional<net::HttpResponse> second;
    bool need;
  } cases[] = {
      {{"", "", 500, 0}, Ok(kNeedUpdate), true},
      {{"", "", 0, 28}, Ok(kNeedUpdate), true},
      {Ok(""), Ok(kNeedUpdate), true},
      {{"", "", 0, 7}, net::HttpResponse{"", "", 503, 0}, false},
      {Ok(""), Ok(""), false},
  };
  for (const Case& c : cases) {
    // Clears the calls and any unused answers, so each row sees exactly its own two requests.
    script_ = Script();
    script_.posts.push_back(c.first);
    if (c.second)
      script_.posts.push_back(*c.second);
    EXPECT_EQ(update_->IsNeedSelfUpdate(), c.need);
    EXPECT_EQ(Ops(), (std::vector<std::string>{"HttpPost", "WinHttpPost"}));
    // The fallback repeats the same question; only the HTTP stack differs.
    EXPECT_EQ(script_.calls[1].body, script_.calls[0].body);
    EXPECT_EQ(script_.calls[1].url, script_.calls[0].url);
  }
  // The code belongs to the second attempt of the fourth row, not to the error 7 that came first.
  EXPECT_THAT(Log(), HasSubstr("http request fail, error_code: 0, http_code: 503"));
}

TEST_F(SelfUpdateTest, UnreadableAnswersAreLoggedAndMeanNoUpdate) {
  script_.posts.push_back(Ok("{oops"));
  EXPECT_FALSE(update_->IsNeedSelfUpdate());
  // Lacks most of the required keys, but "msg" is judged first, so this is a refusal and not a
  // parse failure.
  script_.posts.push_back(Ok(R"({"msg":"BUSY","data":{"need_update":1}})"));
  EXPECT_FALSE(update_->IsNeedSelfUpdate());
  // Comes from the first answer, since a refusal logs nothing.
  EXPECT_THAT(Log(), HasSubstr("json parse fail, message: "));
  EXPECT_EQ(update_->download_url(), "");
}

TEST_F(SelfUpdateTest, SuccessorPathIsInTheUserTempFolder) {
  const std::wstring temp = platform::GetKnownFolderPath(platform::KnownFolder::kTemp);
  std::wstring path = MakeSuccessorPath();
  ASSERT_EQ(platform::WindowsDirName(path), temp);
  std::string name = platform::WideToUtf8(platform::WindowsBaseName(path));
  // std::regex: GoogleTest's own on Windows knows no character classes.
  ASSERT_TRUE(std::regex_match(name, std::regex("nimbrel_installer_[0-9]+\\.exe"))) << name;
  EXPECT_LT(std::stoi(name.substr(18)), 10000);
}

TEST_F(SelfUpdateTest, SignedSuccessorIsDownloadedReplacingAnOldFileAndMadeRunnable) {
  script_.posts.push_back(Ok(kNeedUpdate));
  ASSERT_TRUE(update_->IsNeedSelfUpdate());
  // The image is a small shell script, and its exit comes before the signature block, so a shell
  // never reaches the binary bytes.
  const std::string successor = Signed("#!/bin/sh\nexit 0\n");
  script_.downloads.push_back({Ok(), successor});
  ASSERT_TRUE(update_->Update());
  ASSERT_EQ(Ops(), (std::vector<std::string>{"HttpPost", "HttpDownload"}));
  EXPECT_EQ(script_.calls[1].url, "https://dl.example/new.exe");
  EXPECT_EQ(script_.calls[1].path, update_->installer_path());
  fs::path host = *platform::ToHostPath(update_->installer_path());
  // Compares the whole file, signature block included: with no configuration block there is
  // nothing to cut off.
  EXPECT_EQ(ReadFileText(host), successor);
  // A file made by ofstream does not normally carry this bit, so it must have been added by
  // Update.
  EXPECT_NE(fs::status(host).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(SelfUpdateTest, DownloadFallsBackOnceAndFailsAfterTwoAttempts) {
  script_.posts.push_back(Ok(kNeedUpdate));
  ASSERT_TRUE(update_->IsNeedSelfUpdate());
  script_.downloads.push_back({{"", "", 0, 7}, std::nullopt});
  script_.downloads.push_back({{"", "", 0, 12029}, std::nullopt});
  EXPECT_FALSE(update_->Update());
  EXPECT_EQ(Ops(), (std::vector<std::string>{"HttpPost", "HttpDownload", "WinHttpDownload"}));
  // Both attempts must write to the one path that is checked afterwards.
  EXPECT_EQ(script_.calls[2].path, script_.calls[1].path);
  EXPECT_THAT(Log(), HasSubstr("http download fail, error_code: 12029, http_code: 0"));

  script_ = Script();
  // The failed attempt leaves an error page in the file. The second must replace it completely, or
  // the signature check would refuse the result.
  script_.downloads.push_back({{"", "", 404, 0}, "not found"});
  script_.downloads.push_back({Ok(), Signed("#!/bin/sh\nexit 0\n")});
  EXPECT_TRUE(update_->Update());
  EXPECT_EQ(Ops(), (std::vector<std::string>{"HttpDownload", "WinHttpDownload"}));
}

TEST_F(SelfUpdateTest, FailedDownloadsLeaveNoPartialSuccessor) {
  script_.posts.push_back(Ok(kNeedUpdate));
  ASSERT_TRUE(update_->IsNeedSelfUpdate());
  // The first attempt wrote part of a file before it broke off; the second wrote nothing.
  script_.downloads.push_back({{"", "", 200, 18}, std::string(4096, 'x')});
  script_.downloads.push_back({{"", "", 0, 12002}, std::nullopt});
  EXPECT_FALSE(update_->Update());
  // The path is still known after a failure because Update stores it before downloading.
  EXPECT_FALSE(platform::PathExists(update_->installer_path()));
}

// Code that will run comes over TLS only: other schemes fail in both ways before any transfer.
TEST_F(SelfUpdateTest, SuccessorsComeOnlyOverHttps) {
  // Uses the real transport, because the limits under test are set there and the fake has none.
  auto transport = MakeNetTransport();
  const std::wstring path = MakeSuccessorPath();
  for (const char* url : {"http://127.0.0.1:9/new.exe", "file:///dev/zero", "ftp://127.0.0.1/a"}) {
    EXPECT_EQ(transport->HttpDownload(url, path).error_code, CURLE_UNSUPPORTED_PROTOCOL) << url;
    EXPECT_EQ(transport->WinHttpDownload(url, path).error_code, net::winerr::kUnrecognizedScheme)
        << url;
  }
}

TEST_F(SelfUpdateTest, SuccessorsWithoutThePublishersSignatureAreRefused) {
  const std::string image = "#!/bin/sh\nexit 0\n";
  std::string tampered = Signed(image);
  // Changes one bit of the signed image, the b of /bin to B. Length and signature block stay
  // intact, so the mismatch alone causes the refusal.
  tampered[3] ^= 0x20;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"unsigned", image},
      {"tampered", tampered},
      {"html error page", "<html>busy</html>"},
  };
  for (const Case& c : cases) {
    script_ = Script();
    script_.downloads.push_back({Ok(), c.bytes});
    EXPECT_FALSE(update_->Update()) << c.what;
    // Refusal must also remove the file, so that Launch has nothing to start.
    EXPECT_FALSE(platform::PathExists(update_->installer_path())) << c.what;
  }
  // This message comes from the tampered row; the other two files have no signature block at all.
  EXPECT_THAT(Log(), HasSubstr("new installer refused, signature check: signature does not match"));
}

TEST_F(SelfUpdateTest, WithoutAPublisherKeyNothingVerifies) {
  update_->SetPublisherKeyForTesting("");
  // The file is correctly signed, so the refusal can come only from the key set above.
  script_.downloads.push_back({Ok(), Signed("#!/bin/sh\nexit 0\n")});
  EXPECT_FALSE(update_->Update());
}

TEST_F(SelfUpdateTest, SignedAndTailoredInstallersVerify) {
  const std::string pem = ReadFileText(DEV_PUBLISHER_PUBKEY);
  const std::string image(5000, 'E');
  const std::string config = BuildInstallBlock(R"({"channel_id":9})");
  const std::string replaced = BuildInstallBlock(R"({"channel_id":666,"install_mode":2})");
  // An unsigned size is expected only where a valid signature is followed by a block it does not
  // cover. Replacing or removing a covered block breaks the signature itself. In the broken block
  // one byte, the 41st from the end, becomes x; it then no longer counts as configuration, and the
  // signature is not found at the end of what remains.
  struct Case {
    const char* what;
    std::string bytes;
    base::SignatureCheck expected;
    uint64_t unsigned_config;
  } cases[] = {
      {"signed", Signed(image), base::SignatureCheck::kOk, 0},
      {"signed then tailored", Signed(image) + config, base::SignatureCheck::kOk, config.size()},
      {"tailored then signed", SignedWithConfig(image, config), base::SignatureCheck::kOk, 0},
      {"tailored, signed, block replaced",
       SignedWithConfig(image, config).substr(0, image.size() + base::kCodeSignatureBlockSize) +
           replaced,
       base::SignatureCheck::kBadSignature, 0},
      {"tailored, signed, block removed",
       SignedWithConfig(image, config).substr(0, image.size() + base::kCodeSignatureBlockSize),
       base::SignatureCheck::kBadSignature, 0},
      {"tailored, unsigned", image + config, base::SignatureCheck::kNoBlock, 0},
      // Bytes that are not a well-formed configuration block are not excused from the signature.
      {"trailing bytes", Signed(image) + "echo more code\n", base::SignatureCheck::kNoBlock, 0},
      {"broken config block",
       Signed(image) + config.substr(0, config.size() - 41) + "x" +
           config.substr(config.size() - 40),
       base::SignatureCheck::kNoBlock, 0},
  };
  for (const Case& c : cases) {
    fs::path file = prefix_.path() / "candidate.exe";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    // Starts at 99, so the rows that expect 0 prove that the function writes the value even when
    // it fails.
    uint64_t unsigned_config = 99;
    EXPECT_EQ(CheckInstallerSignature(file, pem, &unsigned_config), c.expected) << c.what;
    EXPECT_EQ(unsigned_config, c.unsigned_config) << c.what;
  }
  // The signed and tailored file still carries its configuration.
  fs::path file = prefix_.path() / "tailored.exe";
  std::ofstream(file, std::ios::binary) << Signed(image) + config;
  // A separate configuration, so that reading the file does not change the one the fixture set up.
  GlobalConfig other({});
  ReadInstallConfigFromFile(file, other);
  EXPECT_EQ(other.install_json.get(), R"({"channel_id":9})");
  // A missing file gives the same result as an unsigned one, and the size argument may be left
  // out.
  EXPECT_EQ(CheckInstallerSignature(prefix_.path() / "missing.exe", pem),
            base::SignatureCheck::kNoBlock);
}

// The successor reads its own configuration: only one the publisher signed may steer it.
TEST_F(SelfUpdateTest, UnsignedConfigurationOfASuccessorIsDropped) {
  const std::string image = "#!/bin/sh\nexit 0\n";
  const std::string config = BuildInstallBlock(R"({"channel_id":9})");
  const std::string injected = BuildInstallBlock(
      R"({"channel_id":666,"client_pseudo_protocol":"nimbrel://client/x?rid=1"})");
  // The kept column is the file after Update. A signed block stays byte for byte; one added later
  // is cut off, leaving exactly the image and its signature block.
  struct Case {
    const char* what;
    std::string bytes;
    std::string kept;
  } cases[] = {
      {"publisher's block", SignedWithConfig(image, config), SignedWithConfig(image, config)},
      {"block added after signing", Signed(image) + injected, Signed(image)},
  };
  for (const Case& c : cases) {
    script_ = Script();
    script_.downloads.push_back({Ok(), c.bytes});
    // An added block is no reason to refuse the installer, so both rows succeed.
    ASSERT_TRUE(update_->Update()) << c.what;
    std::optional<fs::path> host = platform::ToHostPath(update_->installer_path());
    ASSERT_TRUE(host);
    EXPECT_EQ(ReadFileText(*host), c.kept) << c.what;
  }
  EXPECT_THAT(Log(), HasSubstr("new installer's configuration block is not signed, ignored"));
  // The publisher's block replaced after signing: the successor does not run at all.
  script_ = Script();
  // Cuts the file right after the signature block and appends another configuration. The signature
  // was made over the first one, so it no longer matches, and the file is refused, not trimmed.
  script_.downloads.push_back(
      {Ok(),
       SignedWithConfig(image, config).substr(0, image.size() + base::kCodeSignatureBlockSize) +
           injected});
  EXPECT_FALSE(update_->Update());
  EXPECT_FALSE(platform::PathExists(update_->installer_path()));
}

TEST_F(SelfUpdateTest, LaunchStartsTheSuccessorWithOnlyDisableSelfUpdate) {
  fs::path record = prefix_.path() / "args.txt";
  script_.downloads.push_back({Ok(), Signed(testing_support::ArgumentRecorderProgram(record))});
  ASSERT_TRUE(update_->Update());
  ASSERT_TRUE(update_->Launch());
  for (int i = 0; i < 100 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ReadFileText(record), "[--disable-self-update][1]");
}

TEST_F(SelfUpdateTest, LaunchOfAMissingInstallerFails) {
  script_.downloads.push_back({Ok(), "unsigned"});
  EXPECT_FALSE(update_->Update());
  // The path is still set, but the refused file was deleted, so starting it reports an error and
  // not a success.
  EXPECT_FALSE(update_->Launch());
}

}  // namespace
}  // namespace nimbrel
