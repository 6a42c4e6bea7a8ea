/*
 * Runs WinHttpRequest and its wrappers WinHttpPost and WinHttpDownload against the fixture's local
 * server. Scenario rules written as JSON make that server break, stall or chunk its answers for
 * chosen paths. The number of logged requests then shows how many attempts were made, while the
 * listing of the TEMP folder shows whether a download left anything behind. Several tests also
 * read the recorded events to check how an operation was reported.
 */
#include "src/common/net/win_http.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "src/common/net/download_file.h"
#include "src/common/net/testing/net_fixture.h"

namespace net {
namespace {

using testing::NetFixture;
using testing_support::ReadFileText;

class WinHttpTest : public NetFixture {
 protected:
  // Names in the TEMP folder, where the downloads of these tests go.
  std::set<std::string> TempFolderEntries() {
    // Bare file names, so a leftover temporary file shows up beside the expected ones in a
    // comparison.
    std::set<std::string> names;
    auto folder = Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp));
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.insert(e.path().filename().string());
    return names;
  }
  std::string Blob(size_t size) {
    std::string content(size, '\0');
    // The pattern starts 0, 31, 62 and repeats only after 251 bytes, a length that does not divide
    // usual buffer sizes, so lost or swapped chunks change the content. It also includes zero
    // bytes.
    for (size_t i = 0; i < size; ++i)
      content[i] = static_cast<char>(i * 31 % 251);
    server_->WriteFile("files/blob.bin", content);
    return content;
  }
};

TEST_F(WinHttpTest, BadMethodOrUrlFailsWithoutTheNetwork) {
  // The long URL has a path of 1401 characters with its slash, above the limit of 1300. The last
  // case expects success although nothing was put at that path, since any received response
  // counts.
  struct Case {
    std::string url;
    const char* method;
    bool ok;
    int32_t error;
  } cases[] = {
      {server_->http_base() + "/files/none", "put", false, winerr::kInvalidParameter},
      {server_->http_base() + "/files/none", "DELETE", false, winerr::kInvalidParameter},
      {"", "GET", false, winerr::kPathNotFound},
      {"ftp://127.0.0.1/x", "GET", false, winerr::kUnrecognizedScheme},
      {"http://127.0.0.1/" + std::string(1400, 'a'), "GET", false, winerr::kInsufficientBuffer},
      {server_->http_base() + "/files/none", "get", true, 0},
  };
  for (const auto& c : cases) {
    WinHttpRequest request(c.url);
    EXPECT_EQ(request.Send(c.method, true), c.ok) << c.method << " " << c.url.substr(0, 40);
    EXPECT_EQ(request.last_error(), c.error) << c.method;
  }
  EXPECT_EQ(server_->Requests().size(), 1u);  // only the lower-case "get"
}

TEST_F(WinHttpTest, UnreachableHostGives404AfterThreeAttempts) {
  // Nothing listens on this port, so each attempt is refused and the 404 below comes from the
  // missing status text, not from a server.
  std::string url = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/x";
  HttpResponse post = WinHttpPost(url, "{}", "");
  EXPECT_EQ(post.http_code, 404);
  EXPECT_EQ(post.error_code, winerr::kCannotConnect);
  HttpResponse dl = WinHttpDownload(url, TempPath(L"x.bin"));
  EXPECT_EQ(dl.http_code, 404);
  EXPECT_FALSE(std::filesystem::exists(Host(TempPath(L"x.bin"))));
  auto events = Events();
  // One event per operation, not per attempt: the post and the download each try three times.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Param("cgi_request_method"), "Post");
  EXPECT_EQ(events[0].Param("cgi_request_http_code"), "404");
  EXPECT_EQ(events[1].Param("cgi_request_method"), "Download");
  EXPECT_EQ(events[1].Param("cgi_request_body"), "null");
}

TEST_F(WinHttpTest, PostSendsItsHeaderBlockAndDecodesTheAnswer) {
  HttpResponse r = WinHttpPost(server_->https_base() + "/pc_plv/pcplv_get_downloader_policy",
                               "{\"version\":\"1\"}", "");
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.body, ReadFileText(server_->root() / "responses/downloader_policy.json"));
  auto h = server_->Requests().at(0)["headers"];
  // The length of {"version":"1"} in bytes.
  EXPECT_EQ(h["Content-Length"], "15");
  EXPECT_EQ(h["Vov-Access-Businessid"], "pc_plv");
  EXPECT_EQ(h["User-Agent"], "nimbrel_install");
  // libcurl adds a form content type to a POST by itself unless the header list suppresses it.
  EXPECT_FALSE(h.contains("Content-Type"));
  EXPECT_FALSE(h.contains("Expect"));
}

// Both files hold the same two characters, so the expected body is the UTF-8 form in each case,
// also when the server sent GBK.
TEST_F(WinHttpTest, BodyDecodingFollowsTheCharset) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // "中文" in GBK
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
  server_->WriteFile("gbk.txt", gbk);
  server_->WriteFile("utf8.txt", utf8);
  struct Case {
    const char* content_type;
    const char* file;
  } cases[] = {
      {"text/plain; charset=gbk", "gbk.txt"},
      {"text/plain; charset=UTF-8", "utf8.txt"},
      {"text/plain", "utf8.txt"},  // no charset: utf-8 is the default
  };
  for (const auto& c : cases) {
    server_->WriteScenario(
        std::string(R"({"rules":[{"path":"/pcplvopen/pcplv_recall","body_file":")") + c.file +
        R"(","content_type":")" + c.content_type + R"("}]})");
    HttpResponse r = WinHttpPost(server_->https_base() + "/pcplvopen/pcplv_recall", "{}", "");
    EXPECT_EQ(r.body, utf8) << c.content_type;
  }
}

TEST_F(WinHttpTest, CookiesOfTwoSetCookieLines) {
  server_->WriteScenario(
      R"({"rules":[{"path":"/pcplvopen/pcplv_recall","status":200,"body":"{}",)"
      R"("headers":[["Set-Cookie","sid=abc; Path=/"],["Set-Cookie"," lang=zh "]]}]})");
  WinHttpRequest request(server_->https_base() + "/pcplvopen/pcplv_recall");
  ASSERT_TRUE(request.Send("POST", false));
  // The blanks around the second value are trimmed, while the Path attribute of the first stays.
  EXPECT_EQ(request.cookies(), "sid=abc; Path=/; lang=zh;");
  EXPECT_EQ(request.status_code(), 200);
  // The body {} is two bytes.
  EXPECT_EQ(request.content_length(), 2u);
}

TEST_F(WinHttpTest, ProgressOnlyWithAContentLength) {
  std::string content = Blob(300000);
  std::vector<double> seen;
  HttpResponse r = WinHttpDownload(server_->https_base() + "/files/blob.bin", TempPath(L"b.bin"),
                                   [&](double p) { seen.push_back(p); });
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(ReadFileText(Host(TempPath(L"b.bin"))), content);
  // At least one call comes from a received chunk and one from the end of Send. The last value can
  // therefore appear twice, which the sorted check allows.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 100.0);

  // A chunked answer has no Content-Length, so the length stays 0 and the callback must stay
  // silent although the file arrives complete.
  server_->WriteScenario(R"({"rules":[{"path":"/files/blob.bin","chunked":true}]})");
  seen.clear();
  r = WinHttpDownload(server_->https_base() + "/files/blob.bin", TempPath(L"c.bin"),
                      [&](double p) { seen.push_back(p); });
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(ReadFileText(Host(TempPath(L"c.bin"))), content);
  EXPECT_TRUE(seen.empty());
}

TEST_F(WinHttpTest, BrokenTransfersAreRetriedThreeTimes) {
  std::string content = Blob(100000);
  // Two broken answers, then a good one: the third attempt delivers.
  server_->WriteScenario(R"({"rules":[{"path":"/files/blob.bin","times":2,"close_after":1000}]})");
  HttpResponse r = WinHttpDownload(server_->https_base() + "/files/blob.bin", TempPath(L"r.bin"));
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);  // the failed attempts do not colour the one that delivered
  // Equal content also shows that the bytes delivered by the two broken attempts were discarded
  // and not put in front of the good ones.
  EXPECT_EQ(ReadFileText(Host(TempPath(L"r.bin"))), content);
  EXPECT_EQ(server_->Requests().size(), 3u);
  EXPECT_EQ(Events().back().Param("cgi_request_result"), "0");

  // Always broken: three attempts, no status, the connection error recorded, nothing left.
  server_->WriteScenario(R"({"rules":[{"path":"/files/blob.bin","close_after":1000}]})");
  r = WinHttpDownload(server_->https_base() + "/files/blob.bin", TempPath(L"s.bin"));
  EXPECT_EQ(r.http_code, 404);
  EXPECT_EQ(r.error_code, winerr::kConnectionError);
  // The request log runs on across scenarios: three from the first download plus three from this
  // one.
  EXPECT_EQ(server_->Requests().size(), 6u);
  EXPECT_FALSE(std::filesystem::exists(Host(TempPath(L"s.bin"))));
  // Only the first download's file remains; neither the failed target nor its temporary file does.
  EXPECT_EQ(TempFolderEntries(), (std::set<std::string>{"r.bin"}));
}

TEST_F(WinHttpTest, RetryThatSucceedsReportsItsOwnOutcome) {
  // One broken answer, then the real one: each operation reports success.
  server_->WriteScenario(
      R"({"rules":[{"path":"/pc_plv/pcplv_get_downloader_policy","times":1,"status":200,)"
      R"("body":"{\"msg\":\"broken\"}","close_after":0}]})");
  HttpResponse post = WinHttpPost(server_->https_base() + "/pc_plv/pcplv_get_downloader_policy",
                                  "{\"version\":\"1\"}", "");
  EXPECT_EQ(post.http_code, 200);
  EXPECT_EQ(post.error_code, 0);
  EXPECT_EQ(post.body, ReadFileText(server_->root() / "responses/downloader_policy.json"));
  // The broken answer and the good one; success ends the attempts before the third.
  EXPECT_EQ(server_->Requests().size(), 2u);
  EXPECT_EQ(Events().back().Param("cgi_request_result"), "0");
}

TEST_F(WinHttpTest, EachSendOfOneRequestReportsItsOwnOutcome) {
  std::string content = Blob(5000);
  // The three broken answers are used up by the three attempts of the first Send, so the second
  // Send meets a working server.
  server_->WriteScenario(R"({"rules":[{"path":"/files/blob.bin","times":3,"close_after":100}]})");
  WinHttpRequest request(server_->https_base() + "/files/blob.bin");
  EXPECT_FALSE(request.Send("GET", true));
  EXPECT_EQ(request.last_error(), winerr::kConnectionError);
  // The results are cleared once the attempts are spent, so no status from a broken answer shows
  // here.
  EXPECT_EQ(request.status_code(), 404);

  EXPECT_TRUE(request.Send("GET", true));
  EXPECT_EQ(request.last_error(), 0);
  EXPECT_EQ(request.status_code(), 200);
  // The same object is reused, so this also checks that no partial body from the first call is
  // left in front.
  EXPECT_EQ(request.body(), content);
}

TEST_F(WinHttpTest, ErrorAnswersNeverBecomeTheFile) {
  Blob(1000);
  // The exchange itself succeeds for each of these, so error_code stays 0 and there is no retry,
  // while the event still reports the download as failed. The sink is told the status with each
  // chunk and can keep the error body off the disk.
  for (int status : {403, 404, 500, 503}) {
    SCOPED_TRACE(status);
    server_->WriteScenario(R"({"rules":[{"path":"/files/blob.bin","status":)" +
                           std::to_string(status) + R"(,"body":")" + std::string(20000, 'e') +
                           R"("}]})");
    HttpResponse r = WinHttpDownload(server_->https_base() + "/files/blob.bin", TempPath(L"e.bin"));
    EXPECT_EQ(r.http_code, status);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_TRUE(TempFolderEntries().empty());
    EXPECT_EQ(Events().back().Param("cgi_request_result"), "-1");
  }
}

TEST_F(WinHttpTest, BodyStreamsIntoATemporaryFileBesideTheTarget) {
  // Far larger than any receive buffer.
  const size_t size = 4 << 20;
  std::string content = Blob(size);
  const std::filesystem::path target = Host(TempPath(L"big.bin"));
  const std::filesystem::path temp = DownloadFile::TempPathFor(target);
  size_t calls = 0;
  size_t checked_mid_transfer = 0;
  HttpResponse r = WinHttpDownload(
      server_->https_base() + "/files/blob.bin", TempPath(L"big.bin"), [&](double percent) {
        ++calls;
        // Turns the percentage back into bytes; rounding removes the floating-point error. For 25
        // percent of 4194304 this gives 1048576.
        const auto received = static_cast<uintmax_t>(std::llround(percent * size / 100.0));
        // The last report has no partial state to check.
        if (received == size)
          return;
        // Every byte so far is on disk, and the target does not exist before the end.
        EXPECT_FALSE(std::filesystem::exists(target));
        std::error_code ec;
        // Holds because the request writes a chunk to the sink before it counts and reports it,
        // and it fails if the sink kept bytes in a buffer of its own.
        EXPECT_EQ(std::filesystem::file_size(temp, ec), received) << ec.message();
        ++checked_mid_transfer;
      });
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_GT(checked_mid_transfer, 10u);
  // The reports at full size raise calls but return before the second counter.
  EXPECT_GT(calls, checked_mid_transfer);
  EXPECT_EQ(ReadFileText(target), content);
  EXPECT_EQ(TempFolderEntries(), (std::set<std::string>{"big.bin"}));
}

TEST_F(WinHttpTest, StalledTransferHitsTheReceiveTimeoutAndRetries) {
  std::string content = Blob(100000);
  server_->WriteScenario(
      R"({"rules":[{"path":"/files/blob.bin","times":1,"stall_after":1000,"stall_ms":8000}]})");
  // In the order resolve, connect, send, receive. The server stalls for 8000 ms, well past the
  // receive limit of 1000, so the first attempt is aborted and the second gets the whole file.
  WinHttpTimeouts t{0, 5000, 1000, 1000};
  HttpResponse r =
      WinHttpDownload(server_->https_base() + "/files/blob.bin", TempPath(L"t.bin"), nullptr, t);
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(ReadFileText(Host(TempPath(L"t.bin"))), content);
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(WinHttpTest, FailedSendLooksForAProxyInTheEnvironment) {
  // The direct connection is refused; the second attempt goes through the proxy named by the
  // environment (the devserver's plain port, which logs the proxied request).
  std::string url = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/via-proxy";
  // Must be set before the request, because the proxy is looked up after the first refused
  // attempt. It is removed before the checks so that it cannot affect later tests.
  setenv("http_proxy", server_->http_base().c_str(), 1);
  HttpResponse r = WinHttpPost(url, "{}", "");
  unsetenv("http_proxy");
  EXPECT_EQ(r.http_code, 404);  // the devserver's answer to an unknown path
  EXPECT_EQ(r.error_code, 0);   // the refused direct attempt is not this answer's error
  auto requests = server_->Requests();
  // The refused direct attempt never reaches the server, and the 404 sent through the proxy is a
  // received answer, so it is not retried.
  ASSERT_EQ(requests.size(), 1u);
  // A proxied request names the full URL, hence the search for a part instead of an exact
  // comparison.
  EXPECT_NE(requests[0]["path"].get<std::string>().find("via-proxy"), std::string::npos);
}

TEST_F(WinHttpTest, DownloadThatCannotBeStoredIsAFailure) {
  Blob(1000);
  HttpResponse r =
      WinHttpDownload(server_->https_base() + "/files/blob.bin", TempPath(L"missing\\dir\\b.bin"));
  // The status of the answer is kept beside the storage error, so a caller has to look at both to
  // recognise success.
  EXPECT_EQ(r.http_code, 200);
  EXPECT_EQ(r.error_code, winerr::kPathNotFound);
  EXPECT_EQ(Events().at(0).Param("cgi_request_result"), "-1");
  EXPECT_EQ(server_->Requests().size(), 1u);  // another attempt cannot help
}

}  // namespace
}  // namespace net
