// A small HTTP/1.1 file server on 127.0.0.1 for the downloader's tests. Unlike a library server
// it can ignore ranges, leave out lengths, throttle, cut a body short and count what it served.
#ifndef SRC_KITS_TEEMO_TESTING_TEST_HTTP_SERVER_H_
#define SRC_KITS_TEEMO_TESTING_TEST_HTTP_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/testing/test_support.h"

namespace teemo::testing {

class TestHttpServer {
 public:
  struct Behaviour {
    bool honor_range = true;
    bool send_length = true;  // false: full answers end by closing the connection
    bool send_etag = true;
    bool send_last_modified = true;
    int status_override = 0;  // answer every file request with this status
    size_t chunk = 64 * 1024;
    std::chrono::microseconds chunk_delay{0};  // pause after every chunk (throttling)
    int64_t cut_after = -1;  // the next answer closes the connection after this many body bytes
    // A ranged answer starting at slow_range_start is sent 1 KiB per slow_delay.
    int64_t slow_range_start = -1;
    std::chrono::microseconds slow_delay{0};
  };

  // Serves "/file.bin"; "/redirect" answers 302 to it.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::string Url(const std::string& path = "/file.bin") const;
  // A new body gets a new validator (ETag and Last-Modified).
  void SetContent(std::string body);
  void SetBehaviour(const Behaviour& behaviour);
  std::string etag() const;

  int64_t bytes_served() const { return bytes_served_.load(); }
  int requests() const { return requests_.load(); }
  int ranged_requests() const { return ranged_requests_.load(); }
  std::vector<std::string> if_range_values() const;  // one per request that had one
  // Waits until no answer is being sent (a dropped client's answer may still be going out), then
  // clears the counters.
  void ResetCounters();

 private:
  struct Content {
    std::string body;
    std::string etag;
    std::string last_modified;
  };
  void AcceptLoop();
  void ServeConnection(testing_support::TestSocket fd);
  // false: close the connection
  bool Respond(testing_support::TestSocket fd, const std::string& head);
  bool SendAll(testing_support::TestSocket fd, const char* data, size_t size, bool count);

  testing_support::TestSocket listen_fd_ = testing_support::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::shared_ptr<const Content> content_;
  int version_ = 0;
  Behaviour behaviour_;
  std::vector<std::string> if_ranges_;
  std::vector<testing_support::TestSocket> client_fds_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
  std::atomic<int64_t> bytes_served_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> ranged_requests_{0};
  std::atomic<int> responding_{0};
};

// Deterministic pseudo-random bytes.
std::string MakeBody(size_t size, uint32_t seed);
// Upper-case hex MD5.
std::string Md5Hex(const std::string& data);

}  // namespace teemo::testing

#endif  // SRC_KITS_TEEMO_TESTING_TEST_HTTP_SERVER_H_
