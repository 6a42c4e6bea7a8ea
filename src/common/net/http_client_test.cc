/*
 * Runs the libcurl operations against a local development server and compares three views of one
 * call: the returned HttpResponse, the requests the server recorded, and the "cgi_monitor" events.
 * Scenario rules written during a test change how the server answers the calls that follow, so
 * their place between the calls matters. Paths handed to the client are Windows paths, and Host()
 * turns them into host files for checking. The last test also sends one request through the
 * fallback family, to compare how both refuse a certificate.
 */
#include "src/common/net/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "src/common/net/testing/net_fixture.h"
#include "src/common/net/win_http.h"

namespace net {
namespace {

using testing::NetFixture;
using testing_support::ReadFileText;

class HttpClientTest : public NetFixture {};

TEST_F(HttpClientTest, PostSendsDefaultHeadersAndCollectsTheAnswer) {
  std::string expected = ReadFileText(server_->root() / "responses/client_update.json");
  HttpResponse r = HttpPost(server_->https_base() + "/v3/pcplv_client_update", "{\"a\":1}");
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.body, expected);
  // rfind with start position 0 can match only at index 0, so this tests that the header begins
  // with the status line.
  EXPECT_EQ(r.header.rfind("HTTP/1.1 200", 0), 0u) << r.header;

  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& h = requests[0]["headers"];
  // The default list holds "Content-Type: " with no value, which makes libcurl drop the form type
  // it would otherwise add to a POST.
  EXPECT_FALSE(h.contains("Content-Type"));
  // Taken from body.size(): {"a":1} is 7 bytes.
  EXPECT_EQ(h["Content-Length"], "7");
  EXPECT_EQ(h["Vov-Access-Businessid"], "pc_plv");
  EXPECT_EQ(requests[0]["body"], "{\"a\":1}");

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "cgi_monitor");
  // A successful call reports four parameters; the failure variant tested below carries nine.
  EXPECT_EQ(events[0].params.size(), 4u);
  EXPECT_EQ(events[0].Param("cgi_request_result"), "0");
  EXPECT_EQ(events[0].Param("cgi_request_method"), "Post");
  EXPECT_FALSE(events[0].Has("cgi_request_body"));
}

TEST_F(HttpClientTest, PostWithCallerHeaders) {
  std::string body = "{\"condition\":{}}";
  HttpResponse r = HttpPostWithHeaders(
      server_->https_base() + "/pcplvopen/pcplv_recall",
      {"Content-Type: application/json", "Content-Length: " + std::to_string(body.size()),
       "Vov-Access-Businessid: plvpcclient"},
      body);
  EXPECT_EQ(r.http_code, 200);
  EXPECT_FALSE(r.body.empty());
  auto h = server_->Requests().at(0)["headers"];
  EXPECT_EQ(h["Content-Type"], "application/json");
  // HttpPostWithHeaders adds no headers of its own; the default business id comes from the list
  // HttpPost builds, so the caller's value stands alone here.
  EXPECT_EQ(h["Vov-Access-Businessid"], "plvpcclient");
}

TEST_F(HttpClientTest, Status500WithBodyReportsTheFailureVariant) {
  server_->WriteScenario(
      R"({"rules":[{"path":"/v3/pcplv_client_update","status":500,"body":"server busy"}]})");
  HttpResponse r = HttpPost(server_->https_base() + "/v3/pcplv_client_update", "request-body");
  EXPECT_EQ(r.http_code, 500);
  // An error status is a completed transfer for libcurl, so error_code stays 0. IsFailure
  // therefore has to look at http_code as well.
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.body, "server busy");

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.params)
    keys.push_back(k);
  // Comparing vectors checks the order of the keys as well as their names, spelling included, so
  // renaming or moving a parameter fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"cgi_request_url", "cgi_request_method",
                                            "cgi_request_comsume", "cgi_request_result",
                                            "cgi_request_body", "cgi_request_http_code",
                                            "cgi_request_error_code", "cgi_request_response_body",
                                            "cgi_request_response_header"}));
  EXPECT_EQ(e.Param("cgi_request_url"), server_->https_base() + "/v3/pcplv_client_update");
  // The result is a plain failure mark; the status and the libcurl code travel in parameters of
  // their own.
  EXPECT_EQ(e.Param("cgi_request_result"), "-1");
  EXPECT_EQ(e.Param("cgi_request_body"), "request-body");
  EXPECT_EQ(e.Param("cgi_request_http_code"), "500");
  EXPECT_EQ(e.Param("cgi_request_error_code"), "0");
  EXPECT_EQ(e.Param("cgi_request_response_body"), "server busy");
  EXPECT_EQ(e.Param("cgi_request_response_header"), r.header);
}

TEST_F(HttpClientTest, DownloadIntoMissingDirectoryFailsWithErrnoAndNoEvent) {
  HttpResponse r =
      HttpDownload(server_->https_base() + "/files/a.bin", TempPath(L"no\\such\\dir\\a.bin"));
  // error_code is an errno here, not a libcurl code, because HttpDownload returns before it
  // creates a curl handle.
  EXPECT_EQ(r.error_code, ENOENT);
  EXPECT_EQ(r.http_code, 0);
  // The early return for an unopened target skips record.Report, which the other failure paths do
  // call.
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpClientTest, DownloadWritesTheFileAndKeepsAPartialOne) {
  std::string content(200000, '\0');
  // The pattern repeats every 253 bytes, not a power of two. A lost or doubled block of 4096 bytes
  // would shift the rest by 48 places (4096 % 253) and show up in the comparison.
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i % 253);
  server_->WriteFile("files/pkg/a.bin", content);
  std::wstring target = TempPath(L"a.bin");

  HttpResponse ok = HttpDownload(server_->https_base() + "/files/pkg/a.bin", target);
  EXPECT_EQ(ok.http_code, 200);
  EXPECT_EQ(ok.error_code, 0);
  // The bytes went to the file through BodyTarget::file, so the in-memory body stays empty.
  EXPECT_TRUE(ok.body.empty());
  EXPECT_NE(ok.header.find("Content-Length: 200000"), std::string::npos);
  EXPECT_EQ(ReadFileText(Host(target)), content);

  server_->WriteScenario(R"({"rules":[{"path":"/files/pkg/a.bin","close_after":5000}]})");
  HttpResponse cut = HttpDownload(server_->https_base() + "/files/pkg/a.bin", target);
  // libcurl gives this code when the connection closes before the announced length has arrived.
  EXPECT_EQ(cut.error_code, CURLE_PARTIAL_FILE);
  // The target held all 200000 bytes from the first download. Opening it again truncates it, so
  // only the 5000 new bytes remain and nothing of the old copy.
  EXPECT_EQ(ReadFileText(Host(target)), content.substr(0, 5000));

  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Param("cgi_request_method"), "Download");
  EXPECT_EQ(events[0].Param("cgi_request_result"), "0");
  EXPECT_EQ(events[1].Param("cgi_request_result"), "-1");
  // A download has no request body, so its record is created with the literal text "null".
  EXPECT_EQ(events[1].Param("cgi_request_body"), "null");
  EXPECT_EQ(events[1].Param("cgi_request_error_code"), std::to_string(CURLE_PARTIAL_FILE));
}

TEST_F(HttpClientTest, UploadSendsThreePartsAndTheFile) {
  std::string content(10000, 'x');
  std::wstring source = TempPath(L"pkg.7z");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(Host(source), std::ios::binary) << content;
  HttpResponse r =
      HttpUploadFile(server_->https_base() +
                         "/upload/callback_log?remote_path=nimbrel/diagnosis/2024/01/02/d/1.7z",
                     source);
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  // The upload's write callback drops the answer, so the body is empty even on success.
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(ReadFileText(server_->root() / "uploads/nimbrel/diagnosis/2024/01/02/d/1.7z"), content);

  const auto form = server_->Requests().at(0)["form"];
  // Counted before the map is built, since two parts with the same name would collapse into one
  // entry there.
  ASSERT_EQ(form.size(), 3u);
  std::map<std::string, nlohmann::json> parts;
  for (const auto& p : form)
    parts[p["name"]] = p;
  EXPECT_EQ(parts["cache-control:"]["content"], "no-cache");
  EXPECT_EQ(parts["content-type:"]["content"], "multipart/form-data");
  EXPECT_EQ(parts["file"]["filename"], "data");
  EXPECT_EQ(parts["file"]["size"], 10000);

  // A failed upload carries the file as request body, cut to the event cap.
  server_->WriteScenario(R"({"rules":[{"path":"/upload/callback_log","status":503}]})");
  HttpResponse failed =
      HttpUploadFile(server_->https_base() + "/upload/callback_log?remote_path=x", source);
  EXPECT_EQ(failed.http_code, 503);
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].Param("cgi_request_body"), content.substr(0, kMonitorFieldCap));
}

// Logs go out encrypted or not at all.
TEST_F(HttpClientTest, UploadOverPlainHttpIsRefusedBeforeAnythingIsSent) {
  std::wstring source = TempPath(L"pkg.7z");
  std::ofstream(Host(source), std::ios::binary) << "7z";
  HttpResponse r =
      HttpUploadFile(server_->http_base() + "/upload/callback_log?remote_path=p/1.7z", source);
  // Uploads allow libcurl the "https" scheme only, so the transfer fails before connecting and no
  // status is ever set.
  EXPECT_EQ(r.error_code, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(r.http_code, 0);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpClientTest, UploadOfAMissingFileSendsAnEmptyFilePart) {
  HttpResponse r = HttpUploadFile(server_->https_base() + "/upload/callback_log?remote_path=m/1.7z",
                                  TempPath(L"missing.7z"));
  // A file that cannot be read does not fail the upload: the part gets empty data and the request
  // still goes out, so the caller sees an ordinary success.
  EXPECT_EQ(r.http_code, 200);
  const auto form = server_->Requests().at(0)["form"];
  ASSERT_EQ(form.size(), 3u);
  for (const auto& p : form) {
    if (p["name"] == "file") {
      EXPECT_EQ(p["filename"], "data");
      EXPECT_EQ(p["size"], 0);
    }
  }
}

TEST_F(HttpClientTest, CertificateOfAnUnknownCaIsRefusedOnBothPaths) {
  // A second server with its own CA; the deployment trusts only the first one's.
  testing::DevServerProcess stranger(prefix_.path() / "stranger");
  ASSERT_TRUE(stranger.ok());
  HttpResponse r = HttpPost(stranger.https_base() + "/v3/pcplv_client_update", "{}");
  EXPECT_EQ(r.error_code, CURLE_PEER_FAILED_VERIFICATION);
  // The TLS handshake fails before any HTTP is exchanged, so there is no status to report.
  EXPECT_EQ(r.http_code, 0);
  HttpResponse d = HttpDownload(stranger.https_base() + "/files/x", TempPath(L"x"));
  EXPECT_EQ(d.error_code, CURLE_PEER_FAILED_VERIFICATION);
  HttpResponse w = WinHttpPost(stranger.https_base() + "/v3/pcplv_client_update", "{}", "");
  // The fallback family pairs this error with status 404, where the libcurl family leaves 0. The
  // status alone does not show that a server answered: the request list below stays empty.
  EXPECT_EQ(w.http_code, 404);
  EXPECT_EQ(w.error_code, winerr::kSecureFailure);
  EXPECT_TRUE(stranger.Requests().empty());

  // Without the extra CA even our own server is a stranger.
  unsetenv("NIMBREL_DEPLOYMENT");
  base::ReloadDeploymentForTesting();
  // The same address answered 200 in the first test, so the refusal comes from the changed trust
  // and not from the server.
  EXPECT_EQ(HttpPost(server_->https_base() + "/v3/pcplv_client_update", "{}").error_code,
            CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
}  // namespace net
