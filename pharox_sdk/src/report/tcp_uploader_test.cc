/*
 * Runs the uploaders over real loopback sockets: LoopbackServer plays a peer that answers and
 * closes, HostilePeer one that trickles, floods or stays silent. The callback handed to each
 * TcpUploader plays the transport state, and its value picks the long or the short limits of
 * kTcpUploadLimits. Timed tests take a steady-clock start, let Upload fail by itself and compare
 * the elapsed time with the limit plus kSlack. A custom resolver replaces the system lookup where
 * a test needs a name to hang or to map to loopback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "pharox_sdk/src/report/testing/hostile_peer.h"
#include "pharox_sdk/src/report/testing/loopback_server.h"
#include "pharox_sdk/src/report/uploader.h"

namespace pharox {
namespace {

using std::chrono::milliseconds;

milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// Scheduling slack on a loaded machine or under a sanitizer. The peers below would hold an
// unbounded client for 15 seconds, far beyond any limit plus this.
constexpr milliseconds kSlack{2000};

// The sizes force more than one pass through the loops: the package exceeds the 65536-byte buffers
// the uploader asks for, and 1500 answer bytes need at least three reads of 512. `seen` is
// complete once Upload succeeds, because the handler stores it before the server closes and Upload
// waits for that close.
TEST(TcpUploaderTest, SendsEverythingAndReadsTheAnswerUntilClose) {
  std::string seen;
  LoopbackServer server([&](const std::string& received) {
    seen = received;
    return std::string(1500, 'r');  // more than one receive chunk
  });
  TcpUploader uploader([] { return true; });
  const std::string package(100000, 'p');
  std::string response;
  ASSERT_TRUE(uploader.Upload("127.0.0.1", server.port(), package, &response));
  EXPECT_EQ(response, std::string(1500, 'r'));
  EXPECT_EQ(seen, package);
}

// A transport that is not running may still upload, only under the shorter limits. "localhost" is
// not numeric, so this also takes the default resolver through its lookup thread.
TEST(TcpUploaderTest, CloseWithoutDataIsASuccessWithAnEmptyAnswer) {
  LoopbackServer server([](const std::string&) { return std::string(); });
  TcpUploader uploader([] { return false; });
  std::string response;
  EXPECT_TRUE(uploader.Upload("localhost", server.port(), "x", &response));
  EXPECT_TRUE(response.empty());
}

TEST(TcpUploaderTest, UnreachableServerFails) {
  uint16_t port;
  {
    // The inner scope destroys the server, which closes its listening socket and leaves a port
    // number where nothing listens.
    LoopbackServer closed([](const std::string&) { return std::string(); });
    port = closed.port();
  }
  TcpUploader uploader([] { return true; });
  std::string response;
  EXPECT_FALSE(uploader.Upload("127.0.0.1", port, "x", &response));
  // The .invalid domain is reserved and does not resolve, so this fails at the lookup, before a
  // socket is opened.
  EXPECT_FALSE(uploader.Upload("no-such-host.invalid", port, "x", &response));
  HttpUploader http;
  EXPECT_FALSE(http.Upload("127.0.0.1", port, "x", &response));
}

// Each row pairs a behaviour with the limit that must end it. Trickling defeats a timeout that
// restarts with each byte, so only an overall deadline stops it; flooding can also end early at
// the size cap.
TEST(TcpUploaderTest, HostilePeersFailTheUploadWithinItsLimit) {
  const auto& limits = kTcpUploadLimits;
  struct Case {
    HostilePeer::Mode mode;
    bool running;
    milliseconds limit;
  } cases[] = {
      {HostilePeer::Mode::kTrickle, true, limits.receive_running},
      {HostilePeer::Mode::kSilent, true, limits.receive_running},
      {HostilePeer::Mode::kSilent, false, limits.receive_stopping},
      {HostilePeer::Mode::kFlood, true, limits.receive_running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    HostilePeer peer(c.mode);
    TcpUploader uploader([&] { return c.running; });
    std::string response;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(uploader.Upload("127.0.0.1", peer.port(), std::string(1000, 'p'), &response));
    EXPECT_LT(Since(start), c.limit + kSlack);
    // ReceiveAll checks the size before it appends, so even a flood leaves no more than the cap in
    // the response.
    EXPECT_LE(response.size(), kMaxResponseBytes);
    // One connection shows that Upload makes a single attempt; retrying is left to its caller.
    EXPECT_EQ(peer.connections(), 1);
  }
}

// Pins the boundary of the size check: a total equal to kMaxResponseBytes passes, and one byte
// more would fail.
TEST(TcpUploaderTest, AnswerOfExactlyOneFullFrameIsRead) {
  LoopbackServer server([](const std::string&) { return std::string(kMaxResponseBytes, 'a'); });
  TcpUploader uploader([] { return true; });
  std::string response;
  EXPECT_TRUE(uploader.Upload("127.0.0.1", server.port(), "x", &response));
  EXPECT_EQ(response.size(), kMaxResponseBytes);
}

TEST(TcpUploaderTest, StopDuringAnUploadShortensWhatIsLeftOfItsLimit) {
  HostilePeer peer(HostilePeer::Mode::kTrickle);
  std::atomic<bool> running{true};
  TcpUploader uploader([&] { return running.load(); });
  auto upload = std::async(std::launch::async, [&] {
    std::string response;
    return uploader.Upload("127.0.0.1", peer.port(), "x", &response);
  });
  // The peer trickles only after the client has shut down its sending side, so a first byte sent
  // means the upload has reached its receive step.
  while (peer.bytes_sent() == 0)
    std::this_thread::sleep_for(milliseconds(10));
  const auto stopped_at = std::chrono::steady_clock::now();
  running = false;
  EXPECT_FALSE(upload.get());
  // Timed from the stop, not from the start of the upload. The deadline notices the stop at its
  // next check, waits being at most 50 ms, and the slack covers that delay.
  EXPECT_LT(Since(stopped_at), kTcpUploadLimits.receive_stopping + kSlack);
}

TEST(TcpUploaderTest, NameLookupThatHangsIsAbandonedAtTheConnectWait) {
  // The lookup blocks until the test lets it go; it shares nothing with the test but `gate`.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool finished = false;
  };
  // Shared ownership keeps the gate alive for the detached lookup thread, which outlives the
  // Upload call that started it.
  auto gate = std::make_shared<Gate>();
  Ipv4Resolver hanging = [gate](const std::string&) -> std::optional<uint32_t> {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->open; });
    gate->finished = true;
    gate->cv.notify_all();
    return std::nullopt;
  };
  TcpUploader uploader([] { return false; }, hanging);
  std::string response;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(uploader.Upload("collector.example", 8081, "x", &response));
  EXPECT_LT(Since(start), kTcpUploadLimits.connect_stopping + kSlack);

  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->open = true;
  gate->cv.notify_all();
  // Waiting releases the mutex, which the resolver needs to get past its own wait. The test then
  // stays until the lookup reports that it has finished, or 10 seconds pass.
  gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->finished; });
}

TEST(TcpUploaderTest, ResolvedNameIsUsed) {
  LoopbackServer server([](const std::string&) { return std::string("ok"); });
  TcpUploader uploader([] { return true; },
                       [](const std::string& host) -> std::optional<uint32_t> {
                         if (host != "collector.example")
                           return std::nullopt;
                         // The resolver returns the address in network byte order, hence htonl.
                         return htonl(INADDR_LOOPBACK);
                       });
  std::string response;
  EXPECT_TRUE(uploader.Upload("collector.example", server.port(), "x", &response));
  EXPECT_EQ(response, "ok");
  EXPECT_FALSE(uploader.Upload("other.example", server.port(), "x", &response));
}

}  // namespace
}  // namespace pharox
