/*
 * Tests the server from outside through libcurl, and its helper functions directly. The fixture
 * starts a real DevServer on free ports over a fresh temporary root; tests then drop a scenario or
 * a request in and check both the reply and the files left in the root. HTTPS requests verify the
 * server against the ca.pem that Start wrote, so a broken certificate chain fails them as well.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/devserver/demo_content.h"
#include "tools/devserver/dev_server.h"
#include "tools/devserver/static_files.h"

namespace devserver {
namespace {

// The last three cases hold the edges: an unknown name and a lone "{{" stay as they are, a third
// brace in front is kept as text, and a placeholder short of one closing brace is not replaced.
TEST(SubstitutePlaceholdersTest, Cases) {
  const std::vector<std::pair<std::string, std::string>> values = {{"{{https}}", "https://h:1"},
                                                                   {"{{http}}", "http://h:2"}};
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"{{https}}/a", "https://h:1/a"},
      {"{{http}}{{https}}", "http://h:2https://h:1"},
      {"x{{other}}y{{", "x{{other}}y{{"},
      {"{{{https}}", "{https://h:1"},
      {"{{https}", "{{https}"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(SubstitutePlaceholders(in, values), want) << in;
}

// The ranges are parsed for a size of 100, so offsets run from 0 to 99. An end past the file is
// cut to 99, and a suffix longer than the file means all of it. Only a start at or past 100 is
// unsatisfiable; lists, reversed ranges, other units and non-numbers count as no range at all.
TEST(ParseRangeTest, Cases) {
  // The two offsets are compared for kOk only; elsewhere the zeros are filler.
  struct Case {
    const char* header;
    RangeResult result;
    unsigned long long first, last;
  } cases[] = {
      {"bytes=0-9", RangeResult::kOk, 0, 9},
      {"bytes=90-", RangeResult::kOk, 90, 99},
      {"bytes=-10", RangeResult::kOk, 90, 99},
      {"bytes=-500", RangeResult::kOk, 0, 99},
      {"bytes=50-500", RangeResult::kOk, 50, 99},
      {"bytes=100-", RangeResult::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", RangeResult::kNone, 0, 0},
      {"bytes=9-1", RangeResult::kNone, 0, 0},
      {"items=0-1", RangeResult::kNone, 0, 0},
      {"bytes=x-", RangeResult::kNone, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange r;
    EXPECT_EQ(ParseRange(c.header, 100, &r), c.result) << c.header;
    if (c.result == RangeResult::kOk) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

// The curl code and the HTTP status are kept apart because a transfer can break off after a good
// status line. The status stays 0 when no response arrived.
struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
  CURLcode code = CURLE_OK;
};

// Serves as both body and header callback, with the target string as user pointer. curl aborts the
// transfer if the returned count differs from the bytes it handed over.
size_t Append(char* d, size_t s, size_t n, void* t) {
  static_cast<std::string*>(t)->append(d, s * n);
  return s * n;
}

class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of each other's folders.
    root_ = std::filesystem::temp_directory_path() /
            ("devserver_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "files");
    Options o;
    o.root = root_;
    server_ = std::make_unique<DevServer>(o);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    content_.resize(100000);
    // The product with 7 alone would repeat every 256 bytes. The second term shifts the pattern
    // every 251 bytes, so byte 0 is 0 while byte 256 is 1, and a range served from the wrong
    // offset shows up.
    for (size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<char>(i * 7 + i / 251);
    // The temporary stream closes at the end of the statement, so the data is on disk before the
    // first request. The file appears after Start, which is fine because files are looked up per
    // request.
    std::ofstream(root_ / "files" / "blob.bin", std::ios::binary) << content_;
  }
  // The server stops first, since a running one could still write into the folder being removed.
  void TearDown() override {
    server_->Stop();
    std::filesystem::remove_all(root_);
  }

  // Runs one blocking request, over TLS unless told otherwise. Transfer errors are left in the
  // reply for the test to judge.
  Reply Get(const std::string& path, std::vector<std::string> headers = {}, bool https = true) {
    Reply r;
    CURL* c = curl_easy_init();
    std::string url = (https ? "https://127.0.0.1:" + std::to_string(server_->https_port())
                             : "http://127.0.0.1:" + std::to_string(server_->http_port())) +
                      path;
    curl_slist* list = nullptr;
    for (auto& h : headers)
      list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    // curl verifies the peer by default, and this file is the trust anchor it uses. It has no
    // effect on plain HTTP.
    curl_easy_setopt(c, CURLOPT_CAINFO, (root_ / "ca.pem").c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // The list is not copied by curl, so it may be freed only after the transfer.
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
  }

  Reply Post(const std::string& path, const std::string& body) {
    Reply r;
    CURL* c = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(server_->https_port()) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // curl keeps the pointer and measures the text with strlen, so the body must outlive the
    // transfer and hold no NUL.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, (root_ / "ca.pem").c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
  }

  // Replaces the rules while the server runs; the stream is closed on return, so the next request
  // meets the new rules.
  void WriteScenario(const std::string& text) {
    std::ofstream(root_ / "scenario.json", std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path root_;
  std::unique_ptr<DevServer> server_;
  // The bytes of files/blob.bin, against which replies are compared.
  std::string content_;
};

TEST_F(DevServerTest, WritesRunFilesTrustedByItsCa) {
  std::ifstream ports_in(root_ / "ports.json");
  auto ports = nlohmann::json::parse(ports_in);
  EXPECT_EQ(ports["https"], server_->https_port());
  EXPECT_EQ(ports["http"], server_->http_port());
  std::ifstream dep_in(root_ / "deployment.json");
  auto dep = nlohmann::json::parse(dep_in);
  EXPECT_EQ(dep["api_host"], "https://127.0.0.1:" + std::to_string(server_->https_port()));
  EXPECT_EQ(dep["ca_bundle"], (root_ / "ca.pem").string());
  // rfind from position 0 is a prefix test. A missing key reads as "" and fails it.
  EXPECT_EQ(dep.value("publisher_public_key_pem", "").rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  Reply r = Get("/files/blob.bin");
  ASSERT_EQ(r.code, CURLE_OK);  // the certificate verifies against ca.pem
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, content_);
}

TEST_F(DevServerTest, ReusesCaOnRestart) {
  std::string first;
  // A PEM file holds no NUL, so this delimiter makes getline read the whole file.
  std::getline(std::ifstream(root_ / "ca.pem"), first, '\0');
  server_->Stop();
  Options o;
  o.root = root_;
  // A stopped server keeps its stop flag, so the restart uses a new object over the same root.
  server_ = std::make_unique<DevServer>(o);
  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
  std::string second;
  std::getline(std::ifstream(root_ / "ca.pem"), second, '\0');
  EXPECT_EQ(first, second);
  // The certificate issued on the second start must verify against the CA kept from the first.
  EXPECT_EQ(Get("/files/blob.bin").code, CURLE_OK);
}

TEST_F(DevServerTest, RangesAndIfRange) {
  Reply r = Get("/files/blob.bin", {"Range: bytes=1000-1999"});
  EXPECT_EQ(r.status, 206);
  // Both ends of a range are inclusive, so 1000-1999 is 1000 bytes.
  EXPECT_EQ(r.body, content_.substr(1000, 1000));
  EXPECT_NE(r.headers.find("Content-Range: bytes 1000-1999/100000"), std::string::npos);

  Reply head = Get("/files/blob.bin");
  size_t pos = head.headers.find("ETag: ");
  ASSERT_NE(pos, std::string::npos);
  // Skips the 6 characters of "ETag: " and stops before the carriage return. The quotes stay, as
  // If-Range needs them.
  std::string etag = head.headers.substr(pos + 6, head.headers.find('\r', pos) - pos - 6);

  Reply same = Get("/files/blob.bin", {"Range: bytes=99000-", "If-Range: " + etag});
  EXPECT_EQ(same.status, 206);
  EXPECT_EQ(same.body, content_.substr(99000));
  // With another tag the client's earlier bytes belong to different content, so the range is
  // ignored and the whole file comes back.
  Reply changed = Get("/files/blob.bin", {"Range: bytes=99000-", "If-Range: \"other\""});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, content_);
  // The last byte is 99999, so this range starts just past the end.
  Reply beyond = Get("/files/blob.bin", {"Range: bytes=100000-"});
  EXPECT_EQ(beyond.status, 416);
}

TEST_F(DevServerTest, FilesStayInsideTheirFolder) {
  // curl folds plain dot segments before sending, so this one asks for /ca.key and meets the
  // catch-all 404.
  EXPECT_EQ(Get("/files/../ca.key").status, 404);
  EXPECT_EQ(Get("/files/%2e%2e/ca.key").status, 404);
  // The captured part is "/etc/passwd", which Confine refuses for its leading slash.
  EXPECT_EQ(Get("/files//etc/passwd").status, 404);
}

TEST_F(DevServerTest, ScenarioStatusForNRequestsThenNormal) {
  WriteScenario(R"({"rules":[{"path":"/files/*","times":2,"status":500,"body":"busy"}]})");
  // The rule's count is shared by both listeners: the HTTPS and the HTTP request use up its two
  // turns, and the third gets the file.
  EXPECT_EQ(Get("/files/blob.bin").status, 500);
  EXPECT_EQ(Get("/files/blob.bin", {}, false).status, 500);
  EXPECT_EQ(Get("/files/blob.bin").status, 200);
}

TEST_F(DevServerTest, ScenarioTransferFaults) {
  WriteScenario(R"({"rules":[{"path":"/files/blob.bin","times":1,"close_after":5000}]})");
  // This rule sets no status or body, so ApplyOverride lets it pass and the cut happens while the
  // file is sent. curl reports a partial file because fewer bytes came than the headers promised.
  Reply closed = Get("/files/blob.bin");
  EXPECT_EQ(closed.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(closed.body, content_.substr(0, 5000));

  // An answer of the scenario itself breaks off the same way, headers first.
  WriteScenario(
      R"({"rules":[{"path":"/files/blob.bin","status":200,"body":"abcdefgh","close_after":3}]})");
  Reply cut = Get("/files/blob.bin");
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "abc");

  WriteScenario(R"({"rules":[{"path":"/files/blob.bin","corrupt":true,"chunked":true}]})");
  // Corruption changes the first byte only and keeps the length, so the transfer itself succeeds.
  // A chunked answer carries no Content-Length.
  Reply corrupt = Get("/files/blob.bin");
  EXPECT_EQ(corrupt.code, CURLE_OK);
  ASSERT_EQ(corrupt.body.size(), content_.size());
  EXPECT_NE(corrupt.body[0], content_[0]);
  EXPECT_EQ(corrupt.body.substr(1), content_.substr(1));
  EXPECT_EQ(corrupt.headers.find("Content-Length"), std::string::npos);
}

TEST_F(DevServerTest, LogsRequestsAndStoresUploads) {
  CURL* c = curl_easy_init();
  std::string url = "https://127.0.0.1:" + std::to_string(server_->https_port()) +
                    "/upload/callback_log?remote_path=nimbrel/diagnosis/x/1.7z";
  curl_mime* form = curl_mime_init(c);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  curl_mime_filename(part, "data");
  // The length comes from strlen, so 7 bytes are sent without the closing NUL; the log entry below
  // must show the same size.
  curl_mime_data(part, "payload", CURL_ZERO_TERMINATED);
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(c, CURLOPT_CAINFO, (root_ / "ca.pem").c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
  // The form is read during the transfer and must live until it ends.
  curl_mime_free(form);
  curl_easy_cleanup(c);
  EXPECT_EQ(nlohmann::json::parse(body)["code"], 0);
  std::string stored;
  // The folders in the remote path did not exist before; the upload creates them.
  std::getline(std::ifstream(root_ / "uploads/nimbrel/diagnosis/x/1.7z"), stored, '\0');
  EXPECT_EQ(stored, "payload");

  std::ifstream log(root_ / "requests.jsonl");
  std::string line;
  // The upload is this test's only request, so it is the first line of the log.
  std::getline(log, line);
  auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["path"], "/upload/callback_log");
  EXPECT_EQ(j["params"]["remote_path"], "nimbrel/diagnosis/x/1.7z");
  EXPECT_EQ(j["form"][0]["name"], "file");
  EXPECT_EQ(j["form"][0]["size"], 7);
}

TEST_F(DevServerTest, UploadsStayInsideTheUploadsFolder) {
  // Paths as curl sends them: percent-encoded where needed, nothing normalised away.
  const char* refused[] = {"..%2Fescaped.7z",     "a%2F..%2F..%2Fescaped.7z",
                           "%2Ftmp%2Fescaped.7z", "a%5C..%5C..%5Cescaped.7z",
                           "a%2F.%2Fb.7z",        ""};
  // Once decoded, the paths climb out with "..", do so after a harmless first folder, start at the
  // root, use backslashes, contain a "." segment, or are empty.
  for (const char* remote : refused) {
    CURL* c = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(server_->https_port()) +
                      "/upload/callback_log?remote_path=" + remote;
    curl_mime* form = curl_mime_init(c);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_filename(part, "data");
    curl_mime_data(part, "payload", CURL_ZERO_TERMINATED);
    std::string body;
    long status = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(c, CURLOPT_CAINFO, (root_ / "ca.pem").c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    ASSERT_EQ(curl_easy_perform(c), CURLE_OK) << remote;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_mime_free(form);
    curl_easy_cleanup(c);
    EXPECT_EQ(status, 400) << remote;
  }
  // This is where the first two paths would land, one level above uploads/.
  EXPECT_FALSE(std::filesystem::exists(root_ / "escaped.7z"));
  EXPECT_FALSE(std::filesystem::exists(root_.parent_path() / "escaped.7z"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.7z"));
  // The check comes before any folder is made, so not even an "a" may be left.
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "uploads"));
}

// An unknown package, a name that is not a string and a body that is not JSON all give an empty
// "apps", while the rest of the catalogue stays.
TEST(AppDetailAnswerTest, OnlyTheRequestedPackage) {
  const std::string catalogue = R"({"code":0,"data":{"apps":{"a":{"app_name":"A"},"b":{}}}})";
  struct Case {
    const char* request;
    const char* apps;
  } cases[] = {
      {R"({"pkg_name":"a","env_info":{}})", R"({"a":{"app_name":"A"}})"},
      {R"({"pkg_name":"c"})", "{}"},
      {R"({"pkg_name":7})", "{}"},
      {"not json", "{}"},
  };
  for (const auto& c : cases) {
    // Comparing parsed values leaves key order and spacing out of the test.
    auto answer = nlohmann::json::parse(AppDetailAnswer(catalogue, c.request));
    EXPECT_EQ(answer["code"], 0) << c.request;
    EXPECT_EQ(answer["data"]["apps"], nlohmann::json::parse(c.apps)) << c.request;
  }
  // A body that is no catalogue is a test's own answer.
  EXPECT_EQ(AppDetailAnswer("oops", R"({"pkg_name":"a"})"), "oops");
  // Without "apps" the text is no catalogue, so it must come back byte for byte.
  EXPECT_EQ(AppDetailAnswer(R"({"data":{}})", R"({"pkg_name":"a"})"), R"({"data":{}})");
}

TEST_F(DevServerTest, DemoAppsAndTheirIconsAreServed) {
  for (const char* pkg : {"com.zedmont.demo", "com.zedmont.puzzle"}) {
    Reply r =
        Post("/pc_plv_client/pcplv_get_app_detail",
             nlohmann::json{{"pkg_name", pkg}, {"env_info", nlohmann::json::object()}}.dump());
    ASSERT_EQ(r.status, 200);
    auto apps = nlohmann::json::parse(r.body)["data"]["apps"];
    ASSERT_EQ(apps.size(), 1u) << pkg;
    const auto& app = apps[pkg];
    EXPECT_EQ(app["pkg_name"], pkg);
    EXPECT_TRUE(app["game_type"].is_number_integer());
    for (const char* key : {"icon", "downloader_icon"}) {
      std::string url = app[key];
      std::string base = "https://127.0.0.1:" + std::to_string(server_->https_port());
      // The address must carry the port bound in this run, which shows that the placeholders in
      // the catalogue were replaced.
      ASSERT_EQ(url.rfind(base + "/files/", 0), 0u) << url;
      Reply icon = Get(url.substr(base.size()));
      EXPECT_EQ(icon.status, 200) << url;
      // The first 8 bytes of a PNG are its fixed signature.
      EXPECT_EQ(icon.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << url;
    }
  }
  Reply unknown = Post("/pc_plv_client/pcplv_get_app_detail", R"({"pkg_name":"com.other"})");
  EXPECT_EQ(nlohmann::json::parse(unknown.body)["data"]["apps"], nlohmann::json::object());
}

TEST(DrawIconPngTest, HeaderAndSize) {
  std::string png = DrawIconPng(48, 0xFF336699);
  // 33 bytes are the signature (8) plus the whole IHDR chunk (25), so an image must be longer.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Width and height follow the chunk type as big-endian 32-bit numbers, 0x30 being 48. The
  // explicit length keeps the NUL bytes in the expected string.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x30\0\0\0\x30", 8));  // 48 x 48
  // The closing chunk ends with a 4-byte type and a 4-byte checksum, so its type starts 8 bytes
  // before the end.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace
}  // namespace devserver
