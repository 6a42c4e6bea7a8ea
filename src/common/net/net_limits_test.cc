// Both request families against servers that never answer, trickle or send without end: each
// request ends in bounded time with a failure, holding a bounded answer.
#include "src/common/net/net_limits.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "src/common/net/http_client.h"
#include "src/common/net/testing/hostile_server.h"
#include "src/common/net/win_http.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace net {
namespace {

using testing::HostileServer;
using Mode = HostileServer::Mode;
namespace fs = std::filesystem;

// 128 times the 8 MiB answer cap, so the announced length alone is enough to refuse the answer.
constexpr unsigned long long kGiB = 1ull << 30;

// One server behaviour with the error each family must give for it, so both POST tests run from
// the same table.
struct HostileCase {
  const char* name;
  Mode mode;
  // With 0 no length is announced and the cap is found by counting bytes as they arrive. Otherwise
  // libcurl compares the announced length with the cap and refuses before the first body byte.
  unsigned long long announced_length;
  int curl_error;     // of the libcurl family
  int32_t win_error;  // of the fallback family
};

const HostileCase kPostCases[] = {
    {"never answers", Mode::kNeverAnswers, 0, CURLE_OPERATION_TIMEDOUT, winerr::kTimeout},
    // Fast enough for any low-speed floor; only the whole-exchange limit ends it.
    {"trickles", Mode::kTrickle, 0, CURLE_OPERATION_TIMEDOUT, winerr::kTimeout},
    {"endless", Mode::kEndless, 0, CURLE_FILESIZE_EXCEEDED, winerr::kFileTooLarge},
    {"announces 1 GiB", Mode::kEndless, kGiB, CURLE_FILESIZE_EXCEEDED, winerr::kFileTooLarge},
};

class NetLimitsTest : public ::testing::Test {
 protected:
  static HostileServer::Behaviour Hostile(Mode mode, unsigned long long length = 0) {
    HostileServer::Behaviour b;
    b.mode = mode;
    b.hostile_path = "/hostile";
    b.announced_length = length;
    b.trickle_ms = 100;
    return b;
  }
  // Plain http on the loopback address keeps certificates out of these tests; only the limits are
  // under test.
  static std::string Url(const HostileServer& s, const std::string& path = "/hostile") {
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
  }
  // Seconds `f` took.
  static double Timed(const std::function<void()>& f) {
    // A steady clock, so a change of the system time during a run cannot distort the measured
    // duration.
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::wstring TempPath(const std::wstring& name) const {
    return platform::JoinWindowsPath(platform::GetKnownFolderPath(platform::KnownFolder::kTemp),
                                     name);
  }

  platform::ScopedPrefixForTesting prefix_;
  // Caps connect (60000), stall (30000) and answer (120000) at 1500 ms each. libcurl takes the
  // stall time in whole seconds, so 1500 becomes 1 there.
  testing_support::ScopedEnvVar cap_{"NIMBREL_NET_TIME_LIMIT_MS", "1500"};
};

TEST_F(NetLimitsTest, PostsToHostileServersFailInBoundedTimeAndMemory) {
  for (const HostileCase& c : kPostCases) {
    // A new server for each case, so bytes_sent() below counts this case alone.
    HostileServer server(Hostile(c.mode, c.announced_length));
    HttpResponse r;
    double seconds = Timed([&] { r = HttpPost(Url(server), "{}"); });
    EXPECT_EQ(r.error_code, c.curl_error) << c.name;
    // A cut answer is dropped whole; a timed-out one keeps what came.
    EXPECT_TRUE(c.curl_error != CURLE_FILESIZE_EXCEEDED || r.body.empty()) << c.name;
    EXPECT_LE(r.body.size(), kMaxAnswerBytes) << c.name;
    // Far above the 1.5 second limit to leave room for a slow machine, yet far below the uncapped
    // limits.
    EXPECT_LT(seconds, 8) << c.name;
    // Looser than the 8 MiB cap because the server can push bytes into socket buffers that the
    // client never reads.
    EXPECT_LE(server.bytes_sent(), 64ull << 20) << c.name;
  }
}

TEST_F(NetLimitsTest, FallbackPostsToHostileServersFailInBoundedTimeAndMemory) {
  for (const HostileCase& c : kPostCases) {
    HostileServer server(Hostile(c.mode, c.announced_length));
    HttpResponse r;
    // Three attempts at most, each bounded.
    double seconds = Timed([&] { r = WinHttpPost(Url(server), "{}", ""); });
    EXPECT_EQ(r.error_code, c.win_error) << c.name;
    // Stricter than the libcurl test above: this family returns no body even when the request
    // timed out part-way.
    EXPECT_TRUE(r.body.empty()) << c.name;
    EXPECT_LT(seconds, 15) << c.name;
    EXPECT_LE(server.bytes_sent(), 64ull << 20) << c.name;
  }
}

TEST_F(NetLimitsTest, AnAnswerJustUnderTheCapIsKept) {
  HostileServer::Behaviour b = Hostile(Mode::kRawAnswer);
  // Exactly the cap, the largest answer accepted: TakeBody refuses only when the total would
  // exceed it, so 8388608 bytes pass and one more would not.
  const std::string body(kMaxAnswerBytes, 'a');
  b.raw_answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
  HostileServer server(b);
  HttpResponse r = HttpPost(Url(server), "{}");
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.body.size(), kMaxAnswerBytes);
  r = WinHttpPost(Url(server), "{}", "");
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.body.size(), kMaxAnswerBytes);
}

TEST_F(NetLimitsTest, DownloadsStopAtTheAllowedSize) {
  DownloadLimits limits;
  limits.max_bytes = 1 << 20;
  for (unsigned long long announced : {0ull, kGiB}) {
    HostileServer server(Hostile(Mode::kEndless, announced));
    const std::wstring path = TempPath(L"endless.bin");
    HttpResponse r = HttpDownload(Url(server), path, limits);
    EXPECT_EQ(r.error_code, CURLE_FILESIZE_EXCEEDED) << announced;
    // HttpDownload leaves the partial file behind. TakeBody refuses the whole block that would
    // cross the limit instead of writing part of it, so the file cannot grow past 1048576 bytes.
    EXPECT_LE(fs::file_size(*platform::ToHostPath(path)), limits.max_bytes);

    const std::wstring fallback_path = TempPath(L"endless-fallback.bin");
    r = WinHttpDownload(Url(server), fallback_path, nullptr, std::nullopt, limits);
    EXPECT_EQ(r.error_code, winerr::kFileTooLarge) << announced;
    const fs::path host = *platform::ToHostPath(fallback_path);
    // The fallback family renames its temporary file over the target only after success, so a
    // stopped download must leave neither of the two.
    EXPECT_FALSE(fs::exists(host));
    EXPECT_FALSE(fs::exists(host.string() + ".part"));
  }
}

TEST_F(NetLimitsTest, StalledDownloadsFailOnTheLowSpeedFloor) {
  HostileServer server(Hostile(Mode::kTrickle));
  const std::wstring path = TempPath(L"trickle.bin");
  HttpResponse r;
  // Default limits set no maximum size, and HttpDownload passes 0 for the whole exchange. What
  // ends this transfer is staying under 1024 bytes per second for the stall period, one second
  // under the test cap.
  double seconds = Timed([&] { r = HttpDownload(Url(server), path); });
  EXPECT_EQ(r.error_code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(seconds, 8);
  seconds = Timed([&] { r = WinHttpDownload(Url(server), path); });
  EXPECT_EQ(r.error_code, winerr::kTimeout);
  EXPECT_LT(seconds, 15);
}

TEST_F(NetLimitsTest, HttpsOnlyDownloadsRefuseOtherSchemesWithoutTouchingThem) {
  HostileServer server(Hostile(Mode::kEndless));
  DownloadLimits https_only;
  https_only.https_only = true;
  const std::wstring path = TempPath(L"successor.exe");
  // The file URL names an endless source, so a client that opened it instead of refusing the
  // scheme would not finish on its own.
  for (const std::string& url : {Url(server), std::string("file:///dev/zero")}) {
    // The target is opened before libcurl checks the scheme, so even a refused download creates or
    // empties the file at this path.
    HttpResponse r = HttpDownload(url, path, https_only);
    EXPECT_EQ(r.error_code, CURLE_UNSUPPORTED_PROTOCOL) << url;
    r = WinHttpDownload(url, path, nullptr, std::nullopt, https_only);
    EXPECT_EQ(r.error_code, winerr::kUnrecognizedScheme) << url;
  }
  // Without the rule, still nothing but http and https.
  EXPECT_EQ(HttpDownload("file:///dev/zero", path).error_code, CURLE_UNSUPPORTED_PROTOCOL);
  // Checked after all the calls: the scheme is refused before a connection is made, so the server
  // has seen none.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// A caller's deadline bounds every request it makes, of both families, below their own limits.
TEST(RequestDeadlineTest, SilentServerIsLeftAtTheDeadline) {
  platform::ScopedPrefixForTesting prefix;
  // With no test cap the limits keep their defaults of 60, 30 and 120 seconds, so only the
  // deadline can end a request within the ten seconds allowed below.
  testing_support::ScopedEnvVar no_cap("NIMBREL_NET_TIME_LIMIT_MS", nullptr);
  testing::HostileServer::Behaviour b;
  b.mode = testing::HostileServer::Mode::kNeverAnswers;
  b.hostile_path = "/hostile";
  testing::HostileServer server(b);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hostile";
  using Clock = std::chrono::steady_clock;
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "fallback family" : "libcurl family");
    const auto start = Clock::now();
    HttpResponse r;
    {
      // The deadline is kept per thread and works because both calls block on this one. For
      // HttpPost it cuts the 120000 ms answer limit to what is left of the 700 ms. The inner
      // braces end its scope before the checks.
      ScopedRequestDeadline deadline(start + std::chrono::milliseconds(700));
      r = fallback ? WinHttpPost(url, "{}", "") : HttpPost(url, "{}");
    }
    // Without the deadline the stall limit alone is 30 s.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // Running into the deadline gives the same codes as a family's own time limits, so callers
    // need no separate case for it.
    EXPECT_EQ(r.error_code, fallback ? winerr::kTimeout : CURLE_OPERATION_TIMEDOUT);
  }
  // Out of scope, the deadline no longer holds.
  EXPECT_EQ(BoundByDeadline(0), 0);
  // With no deadline set the value comes back unchanged: 0 still means no limit, and 5000 is not
  // shortened by the 700 ms used above.
  EXPECT_EQ(BoundByDeadline(5000), 5000);
}

}  // namespace
}  // namespace net
